// The value syntax of the commands' options: parsers for integers, booleans,
// floats and durations, each returning the value or a parse or range error,
// and the one formatter the usage text needs (FormatDuration). No state;
// every function may be called from any thread.
#ifndef FEEDPROBE_SUPPORT_FLAGS_VALUES_H_
#define FEEDPROBE_SUPPORT_FLAGS_VALUES_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "feedprobe/error.h"

namespace feedprobe::flags {

// The two ways a value can fail, recognised by identity (err.SameAs(...)).
// Their messages are "parse error" and "value out of range".
const Error& ParseError();
const Error& RangeError();

// A signed 64-bit integer: an optional sign "+" or "-"; then digits in base
// 16 after "0x"/"0X", base 2 after "0b"/"0B", base 8 after "0o"/"0O" or after
// a leading "0" that no such letter follows, else base 10. An underscore may
// stand between two digits or between the base prefix and a digit ("0x_1F",
// "1_000", "0_7"). Anything else, the empty text included, is a parse error;
// a well-formed value beyond the int64 range is a range error (a parse error
// anywhere in the text takes precedence).
Result<int64_t> ParseInt(std::string_view text);

// One of 1 t T TRUE true True, 0 f F FALSE false False; else a parse error.
Result<bool> ParseBool(std::string_view text);

// A double in decimal ("1.5", "-2e-3", ".5") or hexadecimal ("0x1.8p3")
// notation with an optional sign, or "inf", "infinity", "nan" in any case.
// No blanks and no underscores. A finite value too large or too small in
// magnitude for a double is a range error.
Result<double> ParseFloat(std::string_view text);

// A duration: an optional sign, then "0" or a sequence of decimal numbers,
// each with an optional fraction and a unit: ns, us, µs (U+00B5 or U+03BC),
// ms, s, m, h ("100ms", "-1.5h", "1h30m"). Fractions finer than a
// nanosecond are cut off. Beyond the int64 range of nanoseconds is a range
// error; any other fault a parse error.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// The shortest text ParseDuration reads back: "0s", "1.5µs", "100ms",
// "1.5s", "1m30s", "1h0m0s", "-2s" (the µ is U+00B5).
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace feedprobe::flags

#endif  // FEEDPROBE_SUPPORT_FLAGS_VALUES_H_
