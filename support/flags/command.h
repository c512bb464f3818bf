// The commands' common handling of their options: parsing the command line
// with help and faults reported on standard error, the messages of a value
// that parses but is not allowed, how a failure to start is reported, and
// the main() every command shares.
//
// A command parses with ParseCommandLine and returns its ExitStatus() unless
// the status is kOk; a later check of the values that fails ends the command
// with `return Fault(flags, Invalid(...))`. Every text goes to the descriptor
// given (standard error unless a test says otherwise); nothing is kept.
//
// A command is two steps, read top-down:
//
//   ParsedOptions<Options> ParseOptions(int argc, char** argv);
//   int Run(const Options& options);
//   int main(int argc, char** argv) {
//     return Main(argc, argv, ParseOptions, Run);
//   }
//
// ParseOptions reports what is wrong with the options and gives the status
// to end with (exit_status); Run reports a failure to start with
// StartupFailure and returns what it gives.
#ifndef FEEDPROBE_SUPPORT_FLAGS_COMMAND_H_
#define FEEDPROBE_SUPPORT_FLAGS_COMMAND_H_

#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "support/flags/flags.h"
#include "support/io/std_fds.h"
#include "support/log/logger.h"

namespace feedprobe::flags {

struct CommandLine {
  // Written after the usage when help is asked for.
  std::string_view about = {};
  // When false, an argument left after the options is a fault:
  // "unexpected argument: ARG" and the usage.
  bool takes_arguments = true;
};

// flags.ParseArgv(argc, argv), writing what the result has for the user:
// for kHelp its diagnostics (the usage) followed by about, for kFault its
// diagnostics (the message and the usage).
ParseResult ParseCommandLine(FlagSet* flags, int argc, const char* const* argv,
                             const CommandLine& cl = {},
                             int fd = STDERR_FILENO);

// Writes "MESSAGE\n" and the usage of flags; returns 2, the exit status of
// a bad option.
int Fault(const FlagSet& flags, std::string_view message,
          int fd = STDERR_FILENO);

// "invalid value \"VALUE\" for flag -NAME: WHY": the wording of the
// parser's own faults, with the value quoted as text::Quote does (escapes
// for control bytes and whatever else would not show as itself).
std::string Invalid(std::string_view name, std::string_view value,
                    std::string_view why);

// Reports that the command could not start and gives its exit status, 1:
// "MESSAGE\n" on standard error, time-stamped as a log line when the command
// logs (log not null). message names the command or the step that failed,
// as the command's manual page shows it.
int StartupFailure(std::string_view message, const log::Logger* log = nullptr,
                   int fd = STDERR_FILENO);

// The version of the commands, as the build gives it ("0.3.0").
std::string_view Version();

// Writes "COMMAND VERSION\n" on standard output (for -version); returns 0,
// the exit status.
int PrintVersion(std::string_view command, int fd = STDOUT_FILENO);

// What ParseOptions gives: the options to run with, or the status to end
// with at once (0 after -help or -version, 2 for a bad option), the user
// told already.
template <typename Options>
struct ParsedOptions {
  Options options{};
  std::optional<int> exit_status;
};

// The main() of a command: makes sure descriptors 0 to 2 are open (see
// support/io/std_fds.h), parses the options and runs with them.
template <typename Options>
int Main(int argc, char** argv,
         ParsedOptions<Options> (*parse)(int argc, char** argv),
         int (*run)(const Options& options)) {
  EnsureStandardDescriptors();
  const ParsedOptions<Options> parsed = parse(argc, argv);
  if (parsed.exit_status) return *parsed.exit_status;
  return run(parsed.options);
}

}  // namespace feedprobe::flags

#endif  // FEEDPROBE_SUPPORT_FLAGS_COMMAND_H_
