// feed-dump: decodes captured VRS feed lines and writes each message that
// decodes as one line of JSON, all 22 aircraft keys in field order (with
// -set-only, the keys each line set). Lines that are blank, do not decode or
// are over the caps print nothing.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "feedprobe/io/decompress.h"
#include "feedprobe/io/fd_reader.h"
#include "feedprobe/vrs/encode.h"
#include "feedprobe/vrs/parser.h"
#include "support/flags/command.h"
#include "support/flags/flags.h"
#include "support/io/write.h"
#include "support/limits/limits.h"

namespace feed_dump {
namespace {

using feedprobe::flags::ParsedOptions;

constexpr char kUsage[] =
    "usage: feed-dump [-set-only] [-max-line-bytes N] [-max-decoded-bytes N]\n"
    "                 [FILE...]\n"
    "       feed-dump -version\n"
    "Decodes VRS feed lines from each FILE in turn, or from standard input\n"
    "when no FILE is given, and writes every message that decodes as one\n"
    "line of JSON. Input compressed with gzip, xz, bzip2 or zstd is\n"
    "decompressed as it is read. Exits 0 at end of input; 1 when a FILE\n"
    "cannot be opened, read or decompressed, or standard output cannot be\n"
    "written; 2 for a bad option.\n"
    "  -set-only             write only the keys that each line set (its\n"
    "                        non-null members), not all 22\n"
    "  -max-line-bytes N     pass over a line longer than N bytes, its line\n"
    "                        feed included (default 67108864, feed-probe's\n"
    "                        cap; 0: no cap)\n"
    "  -max-decoded-bytes N  pass over a line whose message would decode to\n"
    "                        more than N bytes (default 67108864, "
    "feed-probe's\n"
    "                        budget; 0: no budget)\n"
    "  -version              print the version and exit\n";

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

// A bad option: "MESSAGE\n" and the usage on standard error; status 2.
int UsageFault(const std::string& message) {
  (void)feedprobe::WriteAll(STDERR_FILENO, message + "\n" + kUsage);
  return 2;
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
    feedprobe::Result<size_t> r = in_->Read(buf);
    if (!r.err.ok()) last_error_ = r.err;
    return r;
  }

  // The last error of the descriptor's reads.
  const feedprobe::Error& last_error() const { return last_error_; }

 private:
  feedprobe::FdReader* in_;
  Output* out_;
  const bool may_wait_;
  feedprobe::Error last_error_;
};

// The decompressed input: its own errors (corrupt or cut data) read
// "read <name>: gzip: corrupt data", as the descriptor's read errors name
// the input; those pass through as they are.
class InputReader final : public feedprobe::Reader {
 public:
  InputReader(FlushingReader* raw, std::string name)
      : raw_(raw),
        decompressed_(feedprobe::NewDecompressingReader(raw)),
        name_(std::move(name)) {}

  feedprobe::Result<size_t> Read(std::span<char> buf) override {
    feedprobe::Result<size_t> r = decompressed_->Read(buf);
    if (!r.err.ok() && !r.err.IsEndOfStream() &&
        !r.err.SameAs(raw_->last_error())) {
      r.err = feedprobe::Error::Wrap("read " + name_, r.err);
    }
    return r;
  }

 private:
  FlushingReader* raw_;
  std::unique_ptr<feedprobe::Reader> decompressed_;
  std::string name_;
};

// An input that held lines and gave no message is said to be so on
// standard error, so that a capture in a format feed-dump does not read is
// never mistaken for an empty one; the run goes on, with status 0.
void WarnNothingDecoded(const std::string& name,
                        const feedprobe::vrs::ParserStats& stats, Output* out) {
  const uint64_t passed_over = stats.undecodable + stats.oversized;
  if (passed_over == 0) return;
  Flush(out);  // what came before, first
  (void)feedprobe::WriteAll(STDERR_FILENO,
                            "feed-dump: " + name + ": no line decoded, " +
                                std::to_string(passed_over) + " passed over\n");
}

// What a run is given.
struct Options {
  std::vector<std::string> inputs;  // paths; "-" for standard input
  size_t max_line_bytes = 0;
  size_t max_decoded_bytes = 0;
  feedprobe::vrs::EncodeOptions encode;
};

// Writes every message of one input, decompressed if it is compressed; the
// read, decompression or write error that ended it early, if any. The last
// line of an input is decoded even without its newline: a capture saved by
// an editor or cut with head -c often lacks it, and a document cut short
// does not decode anyway.
feedprobe::Error Dump(const Options& o, feedprobe::FdReader* in,
                      const std::string& name, Output* out) {
  FlushingReader raw(in, out);
  InputReader reader(&raw, name);
  feedprobe::vrs::ParserOptions opts;
  opts.max_line_bytes = o.max_line_bytes;
  opts.decode.max_decoded_bytes = o.max_decoded_bytes;
  opts.decode_unfinished_last_line = true;
  feedprobe::vrs::ParserStats stats;
  opts.stats = &stats;
  std::unique_ptr<feedprobe::vrs::Parser> parser =
      feedprobe::vrs::NewParser(&reader, name, opts);
  for (uint64_t messages = 0;; ++messages) {
    feedprobe::Result<std::unique_ptr<feedprobe::vrs::VRSMessage>> r =
        parser->ReadMessage();
    if (!r.err.ok()) {
      if (!r.err.IsEndOfStream()) return r.err;
      if (messages == 0) WarnNothingDecoded(name, stats, out);
      return out->failed;
    }
    feedprobe::vrs::AppendJSON(&out->text, *r.value, o.encode);
    out->text.push_back('\n');
    if (out->text.size() >= kFlushBytes) Flush(out);
    if (!out->failed.ok()) return out->failed;
  }
}

// A bound as given, 0 for none.
size_t Bound(int64_t n) {
  return n == 0 ? std::numeric_limits<size_t>::max() : static_cast<size_t>(n);
}

ParsedOptions<Options> ParseOptions(int argc, char** argv) {
  ParsedOptions<Options> p;
  int64_t max_line = 0, max_decoded = 0;
  bool version = false, set_only = false;
  feedprobe::flags::FlagSet flags(argv[0]);
  flags.Bool("set-only", &set_only, false, "");
  flags.Int("max-line-bytes", &max_line,
            static_cast<int64_t>(feedprobe::limits::kMaxLineBytes), "");
  flags.Int("max-decoded-bytes", &max_decoded,
            static_cast<int64_t>(feedprobe::limits::kMessageBudget), "");
  flags.Bool("version", &version, false, "");
  const feedprobe::flags::ParseResult parsed = flags.ParseArgv(argc, argv);
  switch (parsed.status) {
    case feedprobe::flags::ParseResult::Status::kHelp:
      (void)feedprobe::WriteAll(STDERR_FILENO, kUsage);
      p.exit_status = 0;
      return p;
    case feedprobe::flags::ParseResult::Status::kFault: {
      const std::string& d = parsed.diagnostics;
      p.exit_status = UsageFault(d.substr(0, d.find('\n')));
      return p;
    }
    case feedprobe::flags::ParseResult::Status::kOk:
      break;
  }
  if (version) {
    p.exit_status = feedprobe::flags::PrintVersion("feed-dump");
    return p;
  }
  for (const auto& [name, value] :
       {std::pair{"max-line-bytes", max_line},
        std::pair{"max-decoded-bytes", max_decoded}}) {
    if (value < 0) {
      p.exit_status = UsageFault(feedprobe::flags::Invalid(
          name, std::to_string(value), "want 0 (no bound) or more"));
      return p;
    }
  }
  p.options.inputs = parsed.rest;
  if (p.options.inputs.empty()) p.options.inputs.emplace_back("-");
  p.options.max_line_bytes = Bound(max_line);
  p.options.max_decoded_bytes = Bound(max_decoded);
  p.options.encode.set_only = set_only;
  // A line cap of 1 or more reads; a budget below the empty message's size
  // would pass over every line.
  feedprobe::vrs::ParserOptions checked;
  checked.max_line_bytes = p.options.max_line_bytes;
  checked.decode.max_decoded_bytes = p.options.max_decoded_bytes;
  if (!feedprobe::vrs::CheckParserOptions(checked).ok()) {
    p.exit_status = UsageFault(feedprobe::flags::Invalid(
        "max-decoded-bytes", std::to_string(max_decoded),
        "want 0 (no bound) or at least " +
            std::to_string(sizeof(feedprobe::vrs::VRSMessage))));
  }
  return p;
}

int Run(const Options& o) {
  Output out;
  for (const std::string& path : o.inputs) {
    feedprobe::Result<std::unique_ptr<feedprobe::FdReader>> in;
    if (path == "-") {
      in.value = feedprobe::FdReader::Borrow(STDIN_FILENO, "standard input");
    } else {
      in = feedprobe::FdReader::Open(path);
    }
    if (!in.err.ok()) return Fail(&out, in.err);
    feedprobe::Error err =
        Dump(o, in.value.get(), path == "-" ? "standard input" : path, &out);
    if (!err.ok()) return Fail(&out, err);
  }
  Flush(&out);
  if (!out.failed.ok()) return Fail(&out, out.failed);
  return 0;
}

}  // namespace
}  // namespace feed_dump

int main(int argc, char** argv) {
  return feedprobe::flags::Main(argc, argv, feed_dump::ParseOptions,
                                feed_dump::Run);
}
