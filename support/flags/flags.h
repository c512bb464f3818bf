// FlagSet: the command-line options of one command (feed-probe, feed-dump,
// feed-sim, feed-watch), parsed from its arguments into variables the caller
// owns.
//
// A program defines its options, each with a name, a kind, a default and a
// usage text, then parses its arguments once. Parsing never prints and never
// ends the process: it returns a ParseResult with the text meant for standard
// error and the exit status that goes with it, and the caller acts on it.
//
// Accepted forms, each with one dash or two: "-name value" (the value is the
// next argument even when it begins with a dash), "-name=value", and for bool
// options "-name" alone (true) or "-name=value"; a bool option never takes the
// next argument. Parsing stops at the first argument that is not an option
// (no leading dash, a lone "-", or an empty argument) or after "--", which is
// consumed. An option given more than once takes its last value. The names
// "h" and "help", when the program has not defined them, ask for help in any
// form ("-h", "--help", "-help=x").
//
// Faults, each one message line followed by the usage text:
//   flag provided but not defined: -NAME
//   flag needs an argument: -NAME
//   invalid value "VALUE" for flag -NAME: parse error | value out of range
//   invalid boolean value "VALUE" for -NAME: parse error
//   bad flag syntax: ARG      (a name that begins with "-" or "=")
//   bad flag definition: ... (a program defined an option wrongly)
//
// Value syntax: see ParseInt, ParseBool, ParseFloat and ParseDuration
// (support/flags/values.h);
// a string option takes any text, the empty text included. A list option
// (Strings) is the one exception to "the last value": it collects every
// value it is given, in order.
//
// Ownership and lifetimes: the FlagSet stores pointers to the target
// variables, which must outlive every Parse call; it owns copies of names,
// defaults and usage texts. Not copyable, not thread-safe.
#ifndef FEEDPROBE_SUPPORT_FLAGS_FLAGS_H_
#define FEEDPROBE_SUPPORT_FLAGS_FLAGS_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "feedprobe/error.h"
#include "support/flags/values.h"

namespace feedprobe::flags {

struct ParseResult {
  enum class Status {
    kOk,     // the options are set; go on
    kHelp,   // help was asked for: print diagnostics, exit 0
    kFault,  // the arguments are wrong: print diagnostics, exit 2
  };
  Status status = Status::kOk;
  // For standard error: empty for kOk, the usage text for kHelp, one message
  // line and the usage text for kFault.
  std::string diagnostics;
  // For kOk the arguments from where parsing stopped (after "--" when that
  // stopped it); empty otherwise.
  std::vector<std::string> rest;

  int ExitStatus() const { return status == Status::kFault ? 2 : 0; }
};

class FlagSet {
 public:
  // program: the program path as invoked (argv[0]), shown in the usage text.
  explicit FlagSet(std::string program);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each definition sets *target to default_value at once and again at the
  // start of every Parse. A name must be non-empty, must not begin with "-",
  // must not hold "=" and must be new to the set, and target must not be
  // null; otherwise the definition is ignored and Parse reports a fault
  // "bad flag definition: ...", a mistake in the program, not in its
  // arguments.
  void String(std::string_view name, std::string* target,
              std::string default_value, std::string usage);
  void Int(std::string_view name, int64_t* target, int64_t default_value,
           std::string usage);
  void Bool(std::string_view name, bool* target, bool default_value,
            std::string usage);
  void Float(std::string_view name, double* target, double default_value,
             std::string usage);
  void Duration(std::string_view name, std::chrono::nanoseconds* target,
                std::chrono::nanoseconds default_value, std::string usage);
  // A text option that may be given any number of times: each value is
  // appended to *target, which starts empty. Its kind in the usage text is
  // "string".
  void Strings(std::string_view name, std::vector<std::string>* target,
               std::string usage);

  // Parses args, the arguments after the program name, into the targets.
  // After a fault the targets hold the defaults and the values set before
  // the faulty argument.
  ParseResult Parse(std::span<const std::string_view> args);
  // The same for main's argv: argv[1] to argv[argc - 1] (argv[0] is not
  // read; the program path was given to the constructor).
  ParseResult ParseArgv(int argc, const char* const* argv);

  // "Usage of PROGRAM:\n", then for each option in order of name:
  //   "  -NAME KIND\n" (no " KIND" for bool; KIND one of string, int, float,
  //   duration), then "    \tUSAGE" with " (default \"TEXT\")" (quoted as by
  //   %q) for a non-empty string default or " (default VALUE)" for another
  //   non-zero default, and "\n".
  std::string Usage() const;

 private:
  using Target =
      std::variant<std::string*, int64_t*, bool*, double*,
                   std::chrono::nanoseconds*, std::vector<std::string>*>;
  using Value =
      std::variant<std::string, int64_t, bool, double, std::chrono::nanoseconds,
                   std::vector<std::string>>;
  struct Flag {
    Target target;  // the same alternative as default_value
    Value default_value;
    std::string usage;
  };

  template <typename T>
  void Define(std::string_view name, T* target, T default_value,
              std::string usage);
  // One message line and the usage text.
  ParseResult Fault(std::string_view message) const;

  std::string program_;
  std::map<std::string, Flag, std::less<>> flags_;  // sorted for Usage
  std::string definition_fault_;  // the first bad definition, if any
};

}  // namespace feedprobe::flags

#endif  // FEEDPROBE_SUPPORT_FLAGS_FLAGS_H_
