#include "support/flags/command.h"

#include "support/io/write.h"
#include "support/text/quote.h"

namespace feedprobe::flags {

ParseResult ParseCommandLine(FlagSet* flags, int argc, const char* const* argv,
                             const CommandLine& cl, int fd) {
  ParseResult parsed = flags->ParseArgv(argc, argv);
  switch (parsed.status) {
    case ParseResult::Status::kHelp:
      (void)WriteAll(fd, parsed.diagnostics + std::string(cl.about));
      break;
    case ParseResult::Status::kFault:
      (void)WriteAll(fd, parsed.diagnostics);
      break;
    case ParseResult::Status::kOk:
      // A new result is built, so the caller gets status 2 and an empty rest, while the targets
      // keep the values parsed before the stray argument.
      if (!cl.takes_arguments && !parsed.rest.empty()) {
        ParseResult fault;
        fault.status = ParseResult::Status::kFault;
        fault.diagnostics =
            "unexpected argument: " + parsed.rest[0] + "\n" + flags->Usage();
        (void)WriteAll(fd, fault.diagnostics);
        return fault;
      }
      break;
  }
  return parsed;
}

int Fault(const FlagSet& flags, std::string_view message, int fd) {
  (void)WriteAll(fd, std::string(message) + "\n" + flags.Usage());
  return 2;
}

int StartupFailure(std::string_view message, const log::Logger* log, int fd) {
  // With a logger, fd is not used.
  if (log != nullptr) {
    log->Print(message);
  } else {
    std::string line(message);
    line.push_back('\n');
    (void)WriteAll(fd, line);
  }
  return 1;
}

std::string_view Version() { return FP_VERSION; }

int PrintVersion(std::string_view command, int fd) {
  std::string line(command);
  line.push_back(' ');
  line.append(Version());
  line.push_back('\n');
  (void)WriteAll(fd, line);
  return 0;
}

std::string Invalid(std::string_view name, std::string_view value,
                    std::string_view why) {
  std::string out = "invalid value ";
  // Quoted as the parser's own faults quote it: a value with control bytes
  // must not steer the terminal it is shown on.
  text::AppendQuoted(&out, value);
  out += " for flag -";
  out.append(name);
  out += ": ";
  out.append(why);
  return out;
}

}  // namespace feedprobe::flags
