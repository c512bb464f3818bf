// feed-dump: decodes captured VRS feed lines and writes each message that
// decodes as one line of JSON, all 22 aircraft keys in field order. Lines
// that are blank or do not decode print nothing.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <span>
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

// Output is gathered into writes of about this size. Whatever is gathered
// is also written before any read that may wait (see FlushingReader), so
// the output of a live feed shows as soon as its input goes quiet.
constexpr size_t kFlushBytes = 64 << 10;

void Flush(std::string* out) {
  (void)feedprobe::WriteAll(STDOUT_FILENO, *out);
  out->clear();
}

bool IsRegularFile(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// The parser's view of one input: before a read of a pipe, a terminal or a
// socket that has no byte ready, and may thus wait for as long as its
// writer is silent, it writes out what has been gathered. A regular file
// never waits, and is read without the check.
class FlushingReader final : public feedprobe::Reader {
 public:
  FlushingReader(feedprobe::FdReader* in, std::string* out)
      : in_(in), out_(out), may_wait_(!IsRegularFile(in->fd())) {}

  feedprobe::Result<size_t> Read(std::span<char> buf) override {
    if (may_wait_ && !out_->empty()) {
      pollfd p = {in_->fd(), POLLIN, 0};
      if (::poll(&p, 1, 0) != 1) Flush(out_);
    }
    return in_->Read(buf);
  }

 private:
  feedprobe::FdReader* in_;
  std::string* out_;
  const bool may_wait_;
};

// Writes every message of one input; false after a read error. The last
// line of an input is decoded even without its newline: a capture saved by
// an editor or cut with head -c often lacks it, and a document cut short
// does not decode anyway.
bool Dump(feedprobe::FdReader* in, const std::string& name, std::string* out) {
  FlushingReader reader(in, out);
  feedprobe::vrs::ParserOptions opts;
  opts.decode_unfinished_last_line = true;
  std::unique_ptr<feedprobe::vrs::Parser> parser =
      feedprobe::vrs::NewParser(&reader, name, opts);
  for (;;) {
    feedprobe::Result<std::unique_ptr<feedprobe::vrs::VRSMessage>> r =
        parser->ReadMessage();
    if (r.err) {
      if (r.err.IsEndOfStream()) return true;
      Flush(out);
      (void)feedprobe::WriteAll(
          STDERR_FILENO, "feed-dump: " + std::string(r.err.message()) + "\n");
      return false;
    }
    feedprobe::vrs::AppendJSON(out, *r.value);
    out->push_back('\n');
    if (out->size() >= kFlushBytes) Flush(out);
  }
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
    if (in.err) {
      Flush(&out);
      (void)feedprobe::WriteAll(
          STDERR_FILENO, "feed-dump: " + std::string(in.err.message()) + "\n");
      return 1;
    }
    if (!Dump(in.value.get(), path == "-" ? "standard input" : path, &out)) {
      return 1;
    }
  }
  Flush(&out);
  return 0;
}

}  // namespace
}  // namespace feed_dump

int main(int argc, char** argv) {
  feedprobe::EnsureStandardDescriptors();
  return feed_dump::RealMain(argc, argv);
}
