#include "support/flags/command.h"

#include "support/io/write.h"

namespace feedprobe::flags {

ParseResult ParseCommandLine(FlagSet* flags, int argc, const char* const* argv,
                             std::string_view about, int fd) {
  ParseResult parsed = flags->ParseArgv(argc, argv);
  switch (parsed.status) {
    case ParseResult::Status::kHelp:
      (void)WriteAll(fd, parsed.diagnostics + std::string(about));
      break;
    case ParseResult::Status::kFault:
      (void)WriteAll(fd, parsed.diagnostics);
      break;
    case ParseResult::Status::kOk:
      break;
  }
  return parsed;
}

int Fault(const FlagSet& flags, std::string_view message, int fd) {
  (void)WriteAll(fd, std::string(message) + "\n" + flags.Usage());
  return 2;
}

std::string Invalid(std::string_view name, std::string_view value,
                    std::string_view why) {
  std::string out = "invalid value \"";
  out.append(value);
  out += "\" for flag -";
  out.append(name);
  out += ": ";
  out.append(why);
  return out;
}

}  // namespace feedprobe::flags
