#include "src/io/decompress_codecs.h"

#include <algorithm>
#include <climits>
#include <string>
#include <system_error>

#ifdef FP_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef FP_HAVE_LZMA
#include <lzma.h>
#endif
#ifdef FP_HAVE_BZIP2
#include <bzlib.h>
#endif
#ifdef FP_HAVE_ZSTD
#include <zstd.h>
#include <zstd_errors.h>
#endif

namespace feedprobe::io_internal {
namespace {

// Which libraries this build found (cmake/compression.cmake).
#ifdef FP_HAVE_ZLIB
constexpr bool kHaveZlib = true;
#else
constexpr bool kHaveZlib = false;
#endif
#ifdef FP_HAVE_LZMA
constexpr bool kHaveLzma = true;
#else
constexpr bool kHaveLzma = false;
#endif
#ifdef FP_HAVE_BZIP2
constexpr bool kHaveBzip2 = true;
#else
constexpr bool kHaveBzip2 = false;
#endif
#ifdef FP_HAVE_ZSTD
constexpr bool kHaveZstd = true;
#else
constexpr bool kHaveZstd = false;
#endif

Error Failure(Compression c, std::string_view what, std::errc code) {
  return Error::New(std::string(CompressionName(c)) + ": " + std::string(what),
                    std::make_error_code(code));
}

// zlib and libbz2 count in unsigned int: a larger buffer is used in part.
[[maybe_unused]] unsigned int Capped(size_t n) {
  return static_cast<unsigned int>(std::min<size_t>(n, UINT_MAX));
}

#ifdef FP_HAVE_ZLIB
// Multi-member gzip as zcat reads it: after each member's end (and its
// check) the inflater is reset for the next member.
class GzipDecoder final : public Decoder {
 public:
  ~GzipDecoder() override {
    if (ready_) inflateEnd(&z_);
  }

  Error Init() {
    // 15 + 16: a 32 KiB window, gzip framing only.
    switch (inflateInit2(&z_, 15 + 16)) {
      case Z_OK:
        ready_ = true;
        return Error();
      case Z_MEM_ERROR:
        return OutOfMemory(Compression::kGzip);
      default:
        return Failure(Compression::kGzip, "cannot start the decoder",
                       std::errc::io_error);
    }
  }

  Step Decode(std::span<const char> in, std::span<char> out,
              bool /*finish*/) override {
    Step s;
    if (at_end_) {
      if (in.empty()) return s;
      if (inflateReset(&z_) != Z_OK) {
        s.err = CorruptData(Compression::kGzip);
        return s;
      }
      at_end_ = false;
    }
    // zlib never writes through next_in.
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = Capped(in.size());
    z_.next_out = reinterpret_cast<Bytef*>(out.data());
    z_.avail_out = Capped(out.size());
    const unsigned int avail_in = z_.avail_in, avail_out = z_.avail_out;
    const int rc = inflate(&z_, Z_NO_FLUSH);
    s.consumed = avail_in - z_.avail_in;
    s.produced = avail_out - z_.avail_out;
    switch (rc) {
      case Z_OK:
      case Z_BUF_ERROR:  // no progress possible: wants input
        break;
      case Z_STREAM_END:
        at_end_ = true;
        break;
      case Z_MEM_ERROR:
        s.err = OutOfMemory(Compression::kGzip);
        break;
      default:  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
        s.err = CorruptData(Compression::kGzip);
        break;
    }
    return s;
  }

  bool AtEnd() const override { return at_end_; }

 private:
  z_stream z_{};
  bool ready_ = false;
  bool at_end_ = false;
};
#endif  // FP_HAVE_ZLIB

#ifdef FP_HAVE_LZMA
// liblzma reads concatenated streams and stream padding itself
// (LZMA_CONCATENATED), and needs LZMA_FINISH to tell the last one's end.
constexpr uint64_t kXzMemoryLimit = uint64_t{128} << 20;

class XzDecoder final : public Decoder {
 public:
  ~XzDecoder() override { lzma_end(&s_); }

  Error Init() {
    // The dictionary is the stream's, up to 1.5 GiB: a capture must not
    // choose how much we hold. xz's presets need at most 65 MiB, so the
    // cap is zstd's window cap, 128 MiB.
    switch (lzma_stream_decoder(&s_, kXzMemoryLimit, LZMA_CONCATENATED)) {
      case LZMA_OK:
        return Error();
      case LZMA_MEM_ERROR:
        return OutOfMemory(Compression::kXz);
      default:
        return Failure(Compression::kXz, "cannot start the decoder",
                       std::errc::io_error);
    }
  }

  Step Decode(std::span<const char> in, std::span<char> out,
              bool finish) override {
    Step s;
    if (at_end_) return s;
    s_.next_in = reinterpret_cast<const uint8_t*>(in.data());
    s_.avail_in = in.size();
    s_.next_out = reinterpret_cast<uint8_t*>(out.data());
    s_.avail_out = out.size();
    const lzma_ret rc = lzma_code(&s_, finish ? LZMA_FINISH : LZMA_RUN);
    s.consumed = in.size() - s_.avail_in;
    s.produced = out.size() - s_.avail_out;
    switch (rc) {
      case LZMA_OK:
        break;
      case LZMA_STREAM_END:
        at_end_ = true;
        break;
      case LZMA_BUF_ERROR:  // no progress: with LZMA_FINISH, cut short
        if (finish) s.err = UnexpectedEnd(Compression::kXz);
        break;
      case LZMA_MEM_ERROR:
        s.err = OutOfMemory(Compression::kXz);
        break;
      case LZMA_MEMLIMIT_ERROR:
        s.err = Failure(Compression::kXz,
                        "a stream needs more than 128 MiB to decompress",
                        std::errc::io_error);
        break;
      default:  // LZMA_FORMAT_ERROR, LZMA_OPTIONS_ERROR, LZMA_DATA_ERROR
        s.err = CorruptData(Compression::kXz);
        break;
    }
    return s;
  }

  bool AtEnd() const override { return at_end_; }

 private:
  lzma_stream s_ = LZMA_STREAM_INIT;
  bool at_end_ = false;
};
#endif  // FP_HAVE_LZMA

#ifdef FP_HAVE_BZIP2
// Several bzip2 streams as bzcat reads them: a new decompressor for each
// stream after the first (libbz2 has no reset).
class Bzip2Decoder final : public Decoder {
 public:
  ~Bzip2Decoder() override {
    if (ready_) BZ2_bzDecompressEnd(&b_);
  }

  Error Init() {
    b_ = bz_stream{};
    switch (BZ2_bzDecompressInit(&b_, /*verbosity=*/0, /*small=*/0)) {
      case BZ_OK:
        ready_ = true;
        return Error();
      case BZ_MEM_ERROR:
        return OutOfMemory(Compression::kBzip2);
      default:
        return Failure(Compression::kBzip2, "cannot start the decoder",
                       std::errc::io_error);
    }
  }

  Step Decode(std::span<const char> in, std::span<char> out,
              bool /*finish*/) override {
    Step s;
    if (at_end_) {
      if (in.empty()) return s;
      BZ2_bzDecompressEnd(&b_);
      ready_ = false;
      if (s.err = Init(); !s.err.ok()) return s;
      at_end_ = false;
    }
    // libbz2 never writes through next_in.
    b_.next_in = const_cast<char*>(in.data());
    b_.avail_in = Capped(in.size());
    b_.next_out = out.data();
    b_.avail_out = Capped(out.size());
    const unsigned int avail_in = b_.avail_in, avail_out = b_.avail_out;
    const int rc = BZ2_bzDecompress(&b_);
    s.consumed = avail_in - b_.avail_in;
    s.produced = avail_out - b_.avail_out;
    switch (rc) {
      case BZ_OK:
        break;
      case BZ_STREAM_END:
        at_end_ = true;
        break;
      case BZ_MEM_ERROR:
        s.err = OutOfMemory(Compression::kBzip2);
        break;
      default:  // BZ_DATA_ERROR, BZ_DATA_ERROR_MAGIC, BZ_PARAM_ERROR
        s.err = CorruptData(Compression::kBzip2);
        break;
    }
    return s;
  }

  bool AtEnd() const override { return at_end_; }

 private:
  bz_stream b_{};
  bool ready_ = false;
  bool at_end_ = false;
};
#endif  // FP_HAVE_BZIP2

#ifdef FP_HAVE_ZSTD
// libzstd reads frame after frame (skippable ones too) on one context; a
// frame is done when ZSTD_decompressStream returns 0.
class ZstdDecoder final : public Decoder {
 public:
  ~ZstdDecoder() override { ZSTD_freeDCtx(d_); }

  Error Init() {
    // The window is capped at libzstd's default (128 MiB), as zstdcat's.
    d_ = ZSTD_createDCtx();
    return d_ == nullptr ? OutOfMemory(Compression::kZstd) : Error();
  }

  Step Decode(std::span<const char> in, std::span<char> out,
              bool /*finish*/) override {
    Step s;
    // At a frame's end nothing is held: without input the context would
    // only ask for the next frame's header.
    if (at_end_ && in.empty()) return s;
    ZSTD_inBuffer ib{in.data(), in.size(), 0};
    ZSTD_outBuffer ob{out.data(), out.size(), 0};
    const size_t rc = ZSTD_decompressStream(d_, &ob, &ib);
    s.consumed = ib.pos;
    s.produced = ob.pos;
    if (ZSTD_isError(rc)) {
      switch (ZSTD_getErrorCode(rc)) {
        case ZSTD_error_memory_allocation:
          s.err = OutOfMemory(Compression::kZstd);
          break;
        case ZSTD_error_frameParameter_windowTooLarge:
          s.err = Failure(Compression::kZstd,
                          "a frame's window is larger than 128 MiB",
                          std::errc::io_error);
          break;
        default:
          s.err = CorruptData(Compression::kZstd);
          break;
      }
      return s;
    }
    at_end_ = rc == 0;
    return s;
  }

  bool AtEnd() const override { return at_end_; }

 private:
  ZSTD_DCtx* d_ = nullptr;
  bool at_end_ = false;
};
#endif  // FP_HAVE_ZSTD

template <typename D>
Result<std::unique_ptr<Decoder>> Started() {
  auto d = std::make_unique<D>();
  if (Error err = d->Init(); !err.ok()) return {nullptr, err};
  return {std::move(d), Error()};
}

}  // namespace

Error CorruptData(Compression c) {
  return Failure(c, "corrupt data", std::errc::io_error);
}

Error UnexpectedEnd(Compression c) {
  return Failure(c, "unexpected end of data", std::errc::io_error);
}

Error OutOfMemory(Compression c) {
  return Failure(c, "out of memory", std::errc::not_enough_memory);
}

bool HaveDecoder(Compression c) {
  switch (c) {
    case Compression::kNone:
      return true;
    case Compression::kGzip:
      return kHaveZlib;
    case Compression::kXz:
      return kHaveLzma;
    case Compression::kBzip2:
      return kHaveBzip2;
    case Compression::kZstd:
      return kHaveZstd;
  }
  return false;
}

Result<std::unique_ptr<Decoder>> NewDecoder(Compression c) {
  switch (c) {
#ifdef FP_HAVE_ZLIB
    case Compression::kGzip:
      return Started<GzipDecoder>();
#endif
#ifdef FP_HAVE_LZMA
    case Compression::kXz:
      return Started<XzDecoder>();
#endif
#ifdef FP_HAVE_BZIP2
    case Compression::kBzip2:
      return Started<Bzip2Decoder>();
#endif
#ifdef FP_HAVE_ZSTD
    case Compression::kZstd:
      return Started<ZstdDecoder>();
#endif
    default:
      break;
  }
  return {nullptr,
          Failure(c, "no decoder in this build", std::errc::not_supported)};
}

}  // namespace feedprobe::io_internal
