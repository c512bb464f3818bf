// feed-dump: decodes captured VRS feed lines and writes each message that
// decodes as one line of JSON, all 22 aircraft keys in field order. Lines
// that are blank or do not decode print nothing.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    "line of JSON. Exits 0 at end of input; 1 when a FILE cannot be opened\n"
    "or read, or standard output cannot be written; 2 for a bad option.\n";

// Output is gathered into writes of about this size. Whatever is gathered
// is also written before any read that may wait (see FlushingReader), so
// the output of a live feed shows as soon as its input goes quiet.
constexpr size_t kFlushBytes = 64 << 10;

// What is gathered for standard output, and the first failure to write it.
// After a failure nothing more is written: the output is already
// incomplete, and the run ends with status 1.
struct Output {
  std::string text;
  feedprobe::Error failed;
};

void Flush(Output* out) {
  if (!out->failed.ok()) {
    out->text.clear();
    return;
  }
  if (!feedprobe::WriteAll(STDOUT_FILENO, out->text)) {
    out->failed = feedprobe::Error::FromErrno("write standard output", errno);
  }
  out->text.clear();
}

// Ends a run that failed with "feed-dump: <err>" on standard error.
int Fail(Output* out, const feedprobe::Error& err) {
  Flush(out);
  (void)feedprobe::WriteAll(STDERR_FILENO,
                            "feed-dump: " + std::string(err.message()) + "\n");
  return 1;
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
  FlushingReader(feedprobe::FdReader* in, Output* out)
      : in_(in), out_(out), may_wait_(!IsRegularFile(in->fd())) {}

  feedprobe::Result<size_t> Read(std::span<char> buf) override {
    if (may_wait_ && !out_->text.empty()) {
      pollfd p = {in_->fd(), POLLIN, 0};
      if (::poll(&p, 1, 0) != 1) Flush(out_);
    }
    return in_->Read(buf);
  }

 private:
  feedprobe::FdReader* in_;
  Output* out_;
  const bool may_wait_;
};

// Writes every message of one input; the read or write error that ended it
// early, if any. The last
// line of an input is decoded even without its newline: a capture saved by
// an editor or cut with head -c often lacks it, and a document cut short
// does not decode anyway.
feedprobe::Error Dump(feedprobe::FdReader* in, const std::string& name,
                      Output* out) {
  FlushingReader reader(in, out);
  feedprobe::vrs::ParserOptions opts;
  opts.decode_unfinished_last_line = true;
  std::unique_ptr<feedprobe::vrs::Parser> parser =
      feedprobe::vrs::NewParser(&reader, name, opts);
  for (;;) {
    feedprobe::Result<std::unique_ptr<feedprobe::vrs::VRSMessage>> r =
        parser->ReadMessage();
    if (!r.err.ok()) {
      if (r.err.IsEndOfStream()) return out->failed;
      return r.err;
    }
    feedprobe::vrs::AppendJSON(&out->text, *r.value);
    out->text.push_back('\n');
    if (out->text.size() >= kFlushBytes) Flush(out);
    if (!out->failed.ok()) return out->failed;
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
  if (inputs.empty()) inputs.emplace_back("-");
  Output out;
  for (const std::string& path : inputs) {
    feedprobe::Result<std::unique_ptr<feedprobe::FdReader>> in;
    if (path == "-") {
      in.value = feedprobe::FdReader::Borrow(STDIN_FILENO, "standard input");
    } else {
      in = feedprobe::FdReader::Open(path);
    }
    if (!in.err.ok()) return Fail(&out, in.err);
    feedprobe::Error err =
        Dump(in.value.get(), path == "-" ? "standard input" : path, &out);
    if (!err.ok()) return Fail(&out, err);
  }
  Flush(&out);
  if (!out.failed.ok()) return Fail(&out, out.failed);
  return 0;
}

}  // namespace
}  // namespace feed_dump

int main(int argc, char** argv) {
  feedprobe::EnsureStandardDescriptors();
  return feed_dump::RealMain(argc, argv);
}
