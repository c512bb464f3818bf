#!/usr/bin/env python3
"""Generates support/text/printable.cc, the table behind feedprobe::text::IsPrint.

A code point is printable when its general category is a letter (L), mark (M),
number (N), punctuation (P) or symbol (S), or when it is U+0020 SPACE. Every
other code point (controls, format characters, separators other than U+0020,
surrogates, private use and unassigned code points) is not.

Reads UnicodeData.txt (Debian package unicode-data by default), where large
blocks appear as a pair of "<..., First>" and "<..., Last>" entries, and
writes the printable code points as sorted, merged ranges: one table of
16-bit ranges below U+10000 and one of 32-bit ranges above.

Usage: scripts/gen_printable.py [--input UnicodeData.txt] [--output FILE]
Run it again whenever the Unicode data is updated; never edit the output.
"""

import argparse
import os
import re
import subprocess
import sys

PRINTABLE_CATEGORIES = ("L", "M", "N", "P", "S")
DEFAULT_INPUT = "/usr/share/unicode/UnicodeData.txt"
REPO_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_OUTPUT = os.path.join(REPO_ROOT, "internal", "text", "printable.cc")


def read_printable(path):
    """Returns the sorted list of printable code points listed in path."""
    printable = []
    range_start = None
    with open(path, encoding="utf-8") as f:
        for line_number, line in enumerate(f, 1):
            line = line.strip()
            if not line:
                continue
            fields = line.split(";")
            if len(fields) < 3:
                sys.exit(f"{path}:{line_number}: too few fields")
            cp = int(fields[0], 16)
            name, category = fields[1], fields[2]
            is_printable = category[:1] in PRINTABLE_CATEGORIES or cp == 0x20
            if name.endswith(", First>"):
                if range_start is not None:
                    sys.exit(f"{path}:{line_number}: nested range")
                range_start = cp
                continue
            if name.endswith(", Last>"):
                if range_start is None:
                    sys.exit(f"{path}:{line_number}: range end without start")
                first, range_start = range_start, None
            else:
                first = cp
            if is_printable:
                printable.extend(range(first, cp + 1))
    if range_start is not None:
        sys.exit(f"{path}: unterminated range")
    return sorted(set(printable))


def to_ranges(code_points):
    """Merges sorted code points into inclusive (first, last) ranges."""
    ranges = []
    for cp in code_points:
        if ranges and ranges[-1][1] + 1 == cp:
            ranges[-1][1] = cp
        else:
            ranges.append([cp, cp])
    return [tuple(r) for r in ranges]


def split_at_plane_1(ranges):
    """Splits ranges into those below U+10000 and those from it on."""
    bmp, supplementary = [], []
    for first, last in ranges:
        if last < 0x10000:
            bmp.append((first, last))
        elif first >= 0x10000:
            supplementary.append((first, last))
        else:
            bmp.append((first, 0xFFFF))
            supplementary.append((0x10000, last))
    return bmp, supplementary


def unicode_version(path):
    """The Unicode version of the data next to path, or of the package."""
    readme = os.path.join(os.path.dirname(path), "ReadMe.txt")
    try:
        with open(readme, encoding="utf-8") as f:
            match = re.search(r"Version (\d+\.\d+\.\d+) of the Unicode Standard",
                              f.read())
            if match:
                return match.group(1)
    except OSError:
        pass
    try:
        out = subprocess.run(
            ["dpkg-query", "-W", "-f=${Version}", "unicode-data"],
            capture_output=True, text=True, check=True).stdout.strip()
        if out:
            return out.split("-")[0] + " (Debian package unicode-data " + out + ")"
    except (OSError, subprocess.CalledProcessError):
        pass
    return "unknown"


def format_table(name, c_type, digits, ranges):
    """A C++ array of {first, last} pairs, laid out as clang-format does."""
    lines = [f"constexpr Range<{c_type}> {name}[] = {{"]
    entries = [f"{{0x{a:0{digits}X}, 0x{b:0{digits}X}}}" for a, b in ranges]
    line = "   "
    for i, entry in enumerate(entries):
        piece = " " + entry + ("," if i + 1 < len(entries) else "")
        if len(line) + len(piece) > 80:
            lines.append(line)
            line = "   "
        line += piece
    lines.append(line + "};")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--input", default=DEFAULT_INPUT)
    parser.add_argument("--output", default=DEFAULT_OUTPUT)
    args = parser.parse_args()

    ranges = to_ranges(read_printable(args.input))
    bmp, supplementary = split_at_plane_1(ranges)
    if not bmp or bmp[0][0] != 0x20 or bmp[0][1] != 0x7E:
        sys.exit("unexpected data: printable ASCII is not one range 0x20-0x7E")
    version = unicode_version(args.input)

    text = f"""\
// Generated by scripts/gen_printable.py from Unicode {version}
// ({os.path.basename(args.input)}). Do not edit; run the script again.
//
// Printable code points: general categories L, M, N, P, S and U+0020.
// {len(ranges)} ranges: {len(bmp)} below U+10000, {len(supplementary)} above.
#include "support/text/printable.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace feedprobe::text {{
namespace {{

template <typename T>
struct Range {{
  T first;
  T last;
}};

{format_table("kBmp", "uint16_t", 4, bmp)}

{format_table("kSupplementary", "uint32_t", 5, supplementary)}

template <typename T, size_t N>
bool InRanges(const Range<T> (&ranges)[N], char32_t cp) {{
  // The first range that does not end before cp holds it, if any does.
  const Range<T>* it = std::lower_bound(
      std::begin(ranges), std::end(ranges), cp,
      [](const Range<T>& r, char32_t c) {{ return char32_t{{r.last}} < c; }});
  return it != std::end(ranges) && char32_t{{it->first}} <= cp;
}}

}}  // namespace

bool IsPrint(char32_t cp) {{
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  if (cp < 0x10000) return InRanges(kBmp, cp);
  return InRanges(kSupplementary, cp);
}}

}}  // namespace feedprobe::text
"""
    with open(args.output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
