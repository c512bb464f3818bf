// feed-dump: decodes captured VRS feed lines and writes each message that
// decodes as one line of JSON, all 22 aircraft keys in field order. Lines
// that are blank or do not decode print nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "feedprobe/io/fd_reader.h"
#include "feedprobe/vrs/encode.h"
#include "feedprobe/vrs/parser.h"
#include "support/flags/flags.h"
#include "support/io/std_fds.h"
#include "support/io/write.h"

namespace feed_dump {
namespace {

constexpr char kUsage[] =
    "usage: feed-dump [FILE...]\n"
    "Decodes VRS feed lines from each FILE in turn, or from standard input\n"
    "when no FILE is given, and writes every message that decodes as one\n"
    "line of JSON. Exits 0 at end of input, 1 on a read error.\n";

// Output for a regular input file is gathered into large writes; output
// for a pipe or a terminal, which may be a live feed, is written message by
// message so that it shows at once.
constexpr size_t kFlushBytes = 64 << 10;

// Writes every message of one input; false after a read error.
bool Dump(feedprobe::Reader* in, const std::string& name, bool live,
          std::string* out) {
  std::unique_ptr<feedprobe::vrs::Parser> parser =
      feedprobe::vrs::NewParser(in, name);
  for (;;) {
    feedprobe::Result<std::unique_ptr<feedprobe::vrs::VRSMessage>> r =
        parser->ReadMessage();
    if (!r.err.ok()) {
      if (r.err.IsEndOfStream()) return true;
      (void)feedprobe::WriteAll(STDOUT_FILENO, *out);
      out->clear();
      (void)feedprobe::WriteAll(
          STDERR_FILENO, "feed-dump: " + std::string(r.err.message()) + "\n");
      return false;
    }
    feedprobe::vrs::AppendJSON(out, *r.value);
    out->push_back('\n');
    if (live || out->size() >= kFlushBytes) {
      (void)feedprobe::WriteAll(STDOUT_FILENO, *out);
      out->clear();
    }
  }
}

bool IsRegularFile(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

int RealMain(int argc, char** argv) {
  feedprobe::flags::FlagSet flags(argv[0]);
  feedprobe::flags::ParseResult parsed = flags.ParseArgv(argc, argv);
  switch (parsed.status) {
    case feedprobe::flags::ParseResult::Status::kHelp:
      (void)feedprobe::WriteAll(STDERR_FILENO, kUsage);
      return 0;
    case feedprobe::flags::ParseResult::Status::kFault: {
      const std::string& d = parsed.diagnostics;
      (void)feedprobe::WriteAll(STDERR_FILENO, d.substr(0, d.find('\n') + 1));
      (void)feedprobe::WriteAll(STDERR_FILENO, kUsage);
      return 2;
    }
    case feedprobe::flags::ParseResult::Status::kOk:
      break;
  }
  std::vector<std::string> inputs = parsed.rest;
  if (inputs.empty()) inputs.push_back("-");
  std::string out;
  for (const std::string& path : inputs) {
    feedprobe::Result<std::unique_ptr<feedprobe::FdReader>> in;
    if (path == "-") {
      in.value = feedprobe::FdReader::Borrow(STDIN_FILENO, "standard input");
    } else {
      in = feedprobe::FdReader::Open(path);
    }
    if (!in.err.ok()) {
      (void)feedprobe::WriteAll(STDOUT_FILENO, out);
      (void)feedprobe::WriteAll(
          STDERR_FILENO, "feed-dump: " + std::string(in.err.message()) + "\n");
      return 1;
    }
    const bool live = !IsRegularFile(in.value->fd());
    if (!Dump(in.value.get(), path == "-" ? "standard input" : path, live,
              &out)) {
      return 1;
    }
  }
  (void)feedprobe::WriteAll(STDOUT_FILENO, out);
  return 0;
}

}  // namespace
}  // namespace feed_dump

int main(int argc, char** argv) {
  feedprobe::EnsureStandardDescriptors();
  return feed_dump::RealMain(argc, argv);
}
