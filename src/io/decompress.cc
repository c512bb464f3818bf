#include "feedprobe/io/decompress.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <system_error>

#include "src/io/decompress_codecs.h"
#include "src/io/read_contract.h"

namespace feedprobe {
namespace {

using io_internal::Decoder;

struct Magic {
  Compression c;
  std::string_view bytes;  // bzip2's last byte is a range, checked apart
};

constexpr std::array<Magic, 4> kMagics = {{
    {Compression::kGzip, std::string_view("\x1f\x8b", 2)},
    {Compression::kXz, std::string_view("\xfd"
                                        "7zXZ\0",
                                        6)},
    {Compression::kBzip2, std::string_view("BZh1", 4)},
    {Compression::kZstd, std::string_view("\x28\xb5\x2f\xfd", 4)},
}};

bool ByteMatches(const Magic& m, size_t i, char b) {
  if (m.c == Compression::kBzip2 && i == 3) return b >= '1' && b <= '9';
  return m.bytes[i] == b;
}

// What head tells: the format whose whole magic it begins with, or else
// whether a longer head could still begin one.
struct Seen {
  Compression c = Compression::kNone;
  bool undecided = false;
};

Seen Look(std::string_view head) {
  Seen seen;
  for (const Magic& m : kMagics) {
    const size_t n = std::min(head.size(), m.bytes.size());
    size_t i = 0;
    while (i < n && ByteMatches(m, i, head[i])) ++i;
    if (i < n) continue;
    if (n == m.bytes.size()) return {m.c, false};
    seen.undecided = true;
  }
  return seen;
}

// The input buffer: the decoders' memory aside, all that the reader holds.
constexpr size_t kInputBytes = 64 << 10;

class DecompressingReader final : public Reader {
 public:
  explicit DecompressingReader(Reader* source) : source_(source) {}

  Result<size_t> Read(std::span<char> buf) override {
    if (!final_.ok()) return {0, final_};
    if (state_ == State::kDetecting) {
      if (Error err = Detect(); !err.ok()) return {0, err};
    }
    if (state_ == State::kPlain) {
      if (in_pos_ < in_len_) return {TakeBuffered(buf), Error()};
      if (source_eof_) return {0, Error::EndOfStream()};
      return FromSource(buf, /*wait=*/true);
    }
    return Decompress(buf);
  }

  Result<size_t> TryRead(std::span<char> buf) override {
    if (state_ != State::kPlain || !final_.ok()) return {0, final_};
    if (in_pos_ < in_len_) return {TakeBuffered(buf), Error()};
    if (source_eof_) return {0, Error::EndOfStream()};
    return FromSource(buf, /*wait=*/false);
  }

 private:
  enum class State { kDetecting, kPlain, kCompressed };

  // A read of the source into buf, held to the Reader contract: a count
  // beyond buf, or (waiting) no byte and no error, ends the stream with an
  // error, as LineReader's does, instead of overrunning in_ or spinning.
  Result<size_t> FromSource(std::span<char> buf, bool wait) {
    Result<size_t> r = wait ? source_->Read(buf) : source_->TryRead(buf);
    if (!r.err.ok()) return {0, r.err};
    if (r.value > buf.size() || (r.value == 0 && wait)) {
      return Finish(io_internal::LyingRead(r.value, buf.size()));
    }
    return r;
  }

  // Reads until the first bytes show a format or that there is none; the
  // bytes read stay in the buffer, for the decoder or to pass through.
  Error Detect() {
    for (;;) {
      const Seen seen = Look(std::string_view(in_.data(), in_len_));
      if (seen.c != Compression::kNone) return Start(seen.c);
      if (!seen.undecided) {
        state_ = State::kPlain;
        return Error();
      }
      Result<size_t> r =
          FromSource(std::span(in_).subspan(in_len_), /*wait=*/true);
      if (!final_.ok()) return final_;
      if (r.err.IsEndOfStream()) {
        // Shorter than any magic: plain bytes.
        source_eof_ = true;
        state_ = State::kPlain;
        return Error();
      }
      if (!r.err.ok()) return r.err;
      in_len_ += r.value;
    }
  }

  Error Start(Compression c) {
    compression_ = c;
    if (!CompressionSupported(c)) {
      const std::string name(CompressionName(c));
      final_ = Error::New(name + ": this build of libfeedprobe cannot read " +
                              name + " captures",
                          std::make_error_code(std::errc::not_supported));
      return final_;
    }
    Result<std::unique_ptr<Decoder>> d = io_internal::NewDecoder(c);
    if (!d.err.ok()) {
      final_ = d.err;
      return final_;
    }
    decoder_ = std::move(d.value);
    state_ = State::kCompressed;
    return Error();
  }

  size_t TakeBuffered(std::span<char> buf) {
    const size_t n = std::min(buf.size(), in_len_ - in_pos_);
    std::memcpy(buf.data(), in_.data() + in_pos_, n);
    in_pos_ += n;
    return n;
  }

  Result<size_t> Decompress(std::span<char> buf) {
    for (;;) {
      const io_internal::Step s = decoder_->Decode(
          std::span<const char>(in_.data() + in_pos_, in_len_ - in_pos_), buf,
          source_eof_);
      in_pos_ += s.consumed;
      if (!s.err.ok()) return Finish(s.err);
      if (s.produced > 0) return {s.produced, Error()};
      if (in_pos_ < in_len_) {
        // Input and room for output, and neither used: no decoder does
        // that on good data.
        if (s.consumed == 0)
          return Finish(io_internal::CorruptData(compression_));
        continue;
      }
      if (source_eof_) {
        return Finish(decoder_->AtEnd()
                          ? Error::EndOfStream()
                          : io_internal::UnexpectedEnd(compression_));
      }
      in_pos_ = in_len_ = 0;
      Result<size_t> r = FromSource(in_, /*wait=*/true);
      if (!final_.ok()) return {0, final_};
      if (r.err.IsEndOfStream()) {
        source_eof_ = true;
      } else if (!r.err.ok()) {
        return {0, r.err};  // the decoder is untouched: a retry is sound
      } else {
        in_len_ = r.value;
      }
    }
  }

  Result<size_t> Finish(Error err) {
    final_ = std::move(err);
    return {0, final_};
  }

  Reader* const source_;
  State state_ = State::kDetecting;
  Compression compression_ = Compression::kNone;
  std::unique_ptr<Decoder> decoder_;
  // The end of stream or the error that every later read returns.
  Error final_;
  bool source_eof_ = false;
  // in_[in_pos_, in_len_) is read from the source and not yet used.
  std::array<char, kInputBytes> in_;
  size_t in_pos_ = 0;
  size_t in_len_ = 0;
};

}  // namespace

std::string_view CompressionName(Compression c) {
  switch (c) {
    case Compression::kNone:
      return "none";
    case Compression::kGzip:
      return "gzip";
    case Compression::kXz:
      return "xz";
    case Compression::kBzip2:
      return "bzip2";
    case Compression::kZstd:
      return "zstd";
  }
  return "unknown";
}

bool CompressionSupported(Compression c) { return io_internal::HaveDecoder(c); }

Compression DetectCompression(std::string_view head) { return Look(head).c; }

std::unique_ptr<Reader> NewDecompressingReader(Reader* source) {
  return std::make_unique<DecompressingReader>(source);
}

}  // namespace feedprobe
