// The commands' common handling of their options: parsing the command line
// with help and faults reported on standard error, and the messages of a
// value that parses but is not allowed.
//
// A command parses with ParseCommandLine and returns its ExitStatus() unless
// the status is kOk; a later check of the values that fails ends the command
// with `return Fault(flags, Invalid(...))`. Every text goes to the descriptor
// given (standard error unless a test says otherwise); nothing is kept.
#ifndef FEEDPROBE_SUPPORT_FLAGS_COMMAND_H_
#define FEEDPROBE_SUPPORT_FLAGS_COMMAND_H_

#include <unistd.h>

#include <string>
#include <string_view>

#include "support/flags/flags.h"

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
// parser's own faults, with the value as given between the quotes.
std::string Invalid(std::string_view name, std::string_view value,
                    std::string_view why);

}  // namespace feedprobe::flags

#endif  // FEEDPROBE_SUPPORT_FLAGS_COMMAND_H_
