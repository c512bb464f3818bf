#!/usr/bin/env python3
"""Tests of scripts/check-includes: includes planted in files of each layer,
the wrong ones named by their line and the rule they break, the right ones
let through. Run by ctest (check_includes_test); reads only the script."""
import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "check-includes")


def load():
    loader = importlib.machinery.SourceFileLoader("check_includes", SCRIPT)
    spec = importlib.util.spec_from_loader("check_includes", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


check = load()
FOLDERS = check.top_folders()

# Two lines before the planted one, so that its number is not the first.
PREAMBLE = '#include "feedprobe/error.h"\n\n'
PLANTED_LINE = 3

# (file, planted include, what the report of its line must say)
WRONG = [
    ("include/feedprobe/vrs/message.h", '"src/vrs/fields.h"',
     "the public API may include only feedprobe/"),
    ("include/feedprobe/error.h", "<support/io/write.h>",
     "the public API may include only feedprobe/"),
    ("examples/live_feed.cc", '"src/vrs/decoder.h"',
     "examples/ may include only feedprobe/"),
    ("python/src/feed.cc", '"support/text/quote.h"',
     "python/ may include only feedprobe/, python/"),
    ("python/src/feed.cc", '"src/vrs/scan.h"',
     "python/ may include only feedprobe/, python/"),
    ("src/vrs/decode.cc", '"support/text/quote.h"',
     "the library (src/) may include only feedprobe/, src/"),
    ("src/vrs/decode.cc", '"support/testing/fake_reader.h"',
     "the library (src/) may include only feedprobe/, src/"),
    ("src/vrs/decode.cc", '"include/feedprobe/error.h"',
     'a public header is included as "feedprobe/error.h"'),
    ("src/vrs/decode_test.cc", '"cmd/feed-probe/report.h"',
     "the library's tests (src/) may include only feedprobe/, src/, support/"),
    ("support/text/quote.cc", '"src/vrs/scan.h"',
     "support/ may include only feedprobe/, support/"),
    ("support/text/quote.cc", '"cmd/feed-probe/report.h"',
     "support/ may include only feedprobe/, support/"),
    ("support/text/quote.cc", '"support/testing/server.h"',
     "test support, which only tests"),
    ("support/testing/server.cc", '"src/vrs/scan.h"',
     "support/testing/ may include only feedprobe/, support/"),
    ("cmd/feed-sim/main.cc", '"cmd/feed-probe/report.h"',
     "cmd/feed-sim/ may include only feedprobe/, support/, cmd/feed-sim/"),
    ("cmd/feed-sim/feed_sim_test.cc", '"src/vrs/scan.h"',
     "cmd/feed-sim/ may include only feedprobe/, support/, cmd/feed-sim/"),
    ("cmd/feed-dump/main.cc", '"support/testing/subprocess.h"',
     "test support, which only tests"),
    ("cmd/feed-watch/fleet.cc", '"cmd/feed-watch/watch_testing.h"',
     "test support, which only tests"),
    ("cmd/feed-watch/metrics.cc", '"cmd/feed-watch/exposition_check.h"',
     "test support, which only tests"),
    ("bench/fp_bench.cc", '"cmd/feed-sim/server.h"',
     "bench/ may include only feedprobe/, src/, support/, bench/, "
     "cmd/feed-probe/report.h alone"),
    ("bench/fp_bench.cc", '"cmd/feed-probe/options.h"',
     "cmd/feed-probe/report.h alone"),
    ("bench/fp_bench.cc", '"support/testing/fake_reader.h"',
     "test support, which only tests"),
    ("fuzz/report_fuzzer.cc", '"cmd/feed-watch/metrics.h"',
     "fuzz/ may include only feedprobe/, src/, support/, fuzz/"),
    ("packaging/probe.cc", '"src/vrs/scan.h"',
     "a file in no layer may include only feedprobe/"),
    # Looked up beside the including file, a relative path reaches any layer.
    ("include/feedprobe/vrs/lines.h", '"../../../src/vrs/fields.h"',
     'a path through "." or ".."'),
    ("src/vrs/encode.cc", '"../../support/limits/limits.h"',
     'a path through "." or ".."'),
    ("src/vrs/encode.cc", '"./fields.h"', 'a path through "." or ".."'),
]

# (file, planted include) that must pass.
RIGHT = [
    ("include/feedprobe/vrs/session.h", '"feedprobe/vrs/message.h"'),
    ("examples/live_feed.cc", "<feedprobe/vrs/session.h>"),
    ("python/src/feed.cc", '"python/src/records.h"'),
    ("src/vrs/decode.cc", '"src/vrs/scan.h"'),
    ("src/vrs/decode.cc", "<vector>"),
    # A system header whose folder shares a name with one of src/.
    ("src/net/dial.cc", "<net/if.h>"),
    ("src/net/conn_test.cc", '"support/net/listen.h"'),
    ("src/net/conn_test.cc", '"support/testing/server.h"'),
    ("support/log/logger.cc", '"support/io/write.h"'),
    ("support/log/logger_test.cc", '"support/testing/pipe.h"'),
    ("support/testing/server.cc", '"support/io/write.h"'),
    ("cmd/feed-sim/main.cc", '"cmd/feed-sim/server.h"'),
    ("cmd/feed-watch/watch_testing.cc", '"support/testing/server.h"'),
    ("cmd/feed-watch/feed_watch_test.cc", '"cmd/feed-watch/watch_testing.h"'),
    ("bench/fp_bench.cc", '"cmd/feed-probe/report.h"'),
    ("bench/fp_bench.cc", '"src/vrs/decoder.h"'),
    ("fuzz/parser_fuzzer.cc", '"support/testing/fake_reader.h"'),
    ("fuzz/report_fuzzer.cc", '"cmd/feed-probe/report.h"'),
    ("fuzz/decode_fuzzer.cc", '"fuzz/check.h"'),
]


class PlantedIncludes(unittest.TestCase):
    def test_wrong_includes_are_named_by_line_and_rule(self):
        for path, include, rule in WRONG:
            with self.subTest(path=path, include=include):
                text = PREAMBLE + "#include %s\n" % include
                problems = check.check_text(path, text, FOLDERS)
                self.assertEqual(len(problems), 1, problems)
                line, message = problems[0]
                self.assertEqual(line, PLANTED_LINE)
                self.assertIn(include, message)
                self.assertIn(rule, message)

    def test_right_includes_pass(self):
        for path, include in RIGHT:
            with self.subTest(path=path, include=include):
                text = PREAMBLE + "#include %s\n" % include
                self.assertEqual(check.check_text(path, text, FOLDERS), [])

    def test_directives_are_read_as_the_preprocessor_reads_them(self):
        path = "support/text/quote.cc"
        cases = [
            ('  #  include "src/vrs/scan.h"', 1),
            ('#include"src/vrs/scan.h"', 1),
            ('// #include "src/vrs/scan.h"', 0),
            ('#define FP_NOTE "#include src/vrs/scan.h"', 0),
        ]
        for line, wrong in cases:
            with self.subTest(line=line):
                self.assertEqual(
                    len(check.check_text(path, line + "\n", FOLDERS)), wrong)


class CommandLine(unittest.TestCase):
    def run_as(self, path, text):
        return subprocess.run([sys.executable, SCRIPT, "--as", path],
                              input=text, capture_output=True, text=True,
                              check=False)

    def test_each_wrong_include_is_reported_as_file_and_line(self):
        text = ('#include "support/text/quote.h"\n'
                '#include "src/vrs/scan.h"\n'
                "\n"
                '#include "cmd/feed-probe/report.h"\n')
        r = self.run_as("support/log/logger.cc", text)
        self.assertEqual(r.returncode, 1, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(len(lines), 2, r.stdout)
        self.assertTrue(lines[0].startswith(
            'support/log/logger.cc:2: #include "src/vrs/scan.h": '), lines[0])
        self.assertTrue(lines[1].startswith(
            'support/log/logger.cc:4: #include "cmd/feed-probe/report.h": '),
            lines[1])
        self.assertIn("2 wrong includes", r.stderr)

    def test_a_file_within_its_layer_passes_silently(self):
        r = self.run_as("support/log/logger.cc",
                        '#include "support/log/logger.h"\n#include <string>\n')
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "", ""))


if __name__ == "__main__":
    unittest.main()
