/*
 * Checks the decompressing reader from outside, by feeding it bytes made in memory and comparing
 * what it hands out and how it ends. Compress builds streams with the format libraries themselves,
 * and FakeReader plays the source. ReadThrough wraps that source in the reader and lets Drain read
 * up to the first error, after which it checks that the end repeats. The tests go from naming and
 * detection, through plain and compressed data, to damaged input, source errors, formats absent
 * from the build and limits on memory. A format whose library is absent is skipped, so what runs
 * depends on the FP_HAVE_ macros.
 */
#include "feedprobe/io/decompress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/testing/fake_reader.h"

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
#endif

namespace feedprobe {
namespace {

// MissingFormatIsNamed pairs this array by index with its own list of heads, so a change of order
// or a new format must be made in both.
constexpr Compression kFormats[] = {Compression::kGzip, Compression::kXz,
                                    Compression::kBzip2, Compression::kZstd};

// One compressed stream (member, frame) of `repeat` copies of chunk, made
// with the format's own library as its command-line tool makes it (with
// its check: zstd's content checksum too), a chunk at a time so that a
// large stream is never whole in memory uncompressed.
// Without any of the libraries the parameters go unused.
std::string Compress(Compression c, [[maybe_unused]] std::string_view chunk,
                     [[maybe_unused]] size_t repeat = 1) {
  std::string out;
  std::vector<char> buf(1 << 16);
  switch (c) {
#ifdef FP_HAVE_ZLIB
    case Compression::kGzip: {
      z_stream z{};
      // 15 + 16 asks zlib for a 32 KiB window and gzip framing, the same pair that the decoder is
      // started with; plain 15 would write a zlib header, which the detection does not know.
      EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY),
                Z_OK);
      // Runs repeat + 1 times: the passes before the last feed one chunk each, and the last feeds
      // nothing and finishes the stream. With repeat = 1 that is one pass with data and one to
      // finish.
      for (size_t i = 0; i <= repeat; ++i) {
        const bool last = i == repeat;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
        z.avail_in = last ? 0 : static_cast<uInt>(chunk.size());
        int rc;
        // A full output buffer may mean that more is waiting, so the call is repeated until there
        // is room to spare. The last pass must also reach the end-of-stream code, or the trailer
        // would be missing. In the earlier passes rc is ignored, since an empty chunk may report
        // that no progress was made.
        do {
          z.next_out = reinterpret_cast<Bytef*>(buf.data());
          z.avail_out = static_cast<uInt>(buf.size());
          rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
          out.append(buf.data(), buf.size() - z.avail_out);
        } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
      }
      deflateEnd(&z);
      return out;
    }
#endif
#ifdef FP_HAVE_LZMA
    case Compression::kXz: {
      lzma_stream s = LZMA_STREAM_INIT;
      EXPECT_EQ(lzma_easy_encoder(&s, 1, LZMA_CHECK_CRC64), LZMA_OK);
      for (size_t i = 0; i <= repeat; ++i) {
        const bool last = i == repeat;
        s.next_in = reinterpret_cast<const uint8_t*>(chunk.data());
        s.avail_in = last ? 0 : chunk.size();
        lzma_ret rc;
        do {
          s.next_out = reinterpret_cast<uint8_t*>(buf.data());
          s.avail_out = buf.size();
          rc = lzma_code(&s, last ? LZMA_FINISH : LZMA_RUN);
          out.append(buf.data(), buf.size() - s.avail_out);
        } while (s.avail_out == 0 || (last && rc != LZMA_STREAM_END));
      }
      lzma_end(&s);
      return out;
    }
#endif
#ifdef FP_HAVE_BZIP2
    case Compression::kBzip2: {
      bz_stream b{};
      EXPECT_EQ(BZ2_bzCompressInit(&b, 9, 0, 0), BZ_OK);
      for (size_t i = 0; i <= repeat; ++i) {
        const bool last = i == repeat;
        b.next_in = const_cast<char*>(chunk.data());
        b.avail_in = last ? 0 : static_cast<unsigned>(chunk.size());
        int rc;
        do {
          b.next_out = buf.data();
          b.avail_out = static_cast<unsigned>(buf.size());
          rc = BZ2_bzCompress(&b, last ? BZ_FINISH : BZ_RUN);
          out.append(buf.data(), buf.size() - b.avail_out);
        } while (b.avail_out == 0 || (last && rc != BZ_STREAM_END));
      }
      BZ2_bzCompressEnd(&b);
      return out;
    }
#endif
#ifdef FP_HAVE_ZSTD
    case Compression::kZstd: {
      ZSTD_CCtx* z = ZSTD_createCCtx();
      // The library leaves the checksum off by default. CutOrCorruptStreamsAreErrors changes a
      // byte near the stream's end and needs a checksum there for the decoder to notice.
      ZSTD_CCtx_setParameter(z, ZSTD_c_checksumFlag, 1);
      for (size_t i = 0; i <= repeat; ++i) {
        const bool last = i == repeat;
        ZSTD_inBuffer in{chunk.data(), last ? 0 : chunk.size(), 0};
        size_t left;
        // Unlike the other libraries, zstd returns how many bytes are still to be flushed, so a
        // frame is finished when left is 0. While continuing, it is enough that the chunk has been
        // taken in.
        do {
          ZSTD_outBuffer o{buf.data(), buf.size(), 0};
          left = ZSTD_compressStream2(z, &o, &in,
                                      last ? ZSTD_e_end : ZSTD_e_continue);
          EXPECT_FALSE(ZSTD_isError(left));
          out.append(buf.data(), o.pos);
        } while (in.pos < in.size || (last && left != 0));
      }
      ZSTD_freeCCtx(z);
      return out;
    }
#endif
    default:
      // Reached for kNone and for a format whose library is not built in, so callers ask
      // CompressionSupported first.
      ADD_FAILURE() << "no compressor for " << CompressionName(c);
      return out;
  }
}

// Reads r to its first error, n bytes at a time; the bytes and that error.
struct Drained {
  std::string data;
  Error err;
};
Drained Drain(Reader& r, size_t n = 4096) {
  Drained d;
  std::vector<char> buf(n);
  for (;;) {
    Result<size_t> got = r.Read(buf);
    if (!got.err.ok()) {
      // An error never comes together with bytes: whatever was decoded before it has been handed
      // out by earlier reads.
      EXPECT_EQ(got.value, 0u);
      d.err = got.err;
      return d;
    }
    // Read waits, so success means at least one byte; a count of 0 without an error is allowed in
    // TryRead alone.
    EXPECT_GT(got.value, 0u);
    d.data.append(buf.data(), got.value);
  }
}

// Reads data through a decompressing reader, the source handing it out
// `chunk` bytes at a time and the reader asked for `n` at a time.
Drained ReadThrough(std::string_view data, size_t chunk = 1 << 20,
                    size_t n = 4096) {
  FakeReader src;
  src.AddChunked(data, chunk);
  std::unique_ptr<Reader> r = NewDecompressingReader(&src);
  Drained d = Drain(*r, n);
  // What follows the end or the error is the same again.
  std::vector<char> buf(16);
  // This holds because the reader keeps its end or its own error in final_, or for plain data
  // remembers the source's end. An error of the source is not kept, so a test with a failing
  // source must call Drain itself.
  Result<size_t> again = r->Read(buf);
  EXPECT_EQ(again.value, 0u);
  EXPECT_TRUE(again.err.SameAs(d.err)) << again.err.message();
  return d;
}

// An array and not a pointer, so that sizeof(kLines) - 1 gives the length of the text without its
// NUL.
const char kLines[] =
    "{\"acList\":[{\"Icao\":\"4CA2D1\",\"Alt\":3475}]}\n"
    "{\"acList\":[]}\n"
    "{\"acList\":[{\"Icao\":\"ABC123\",\"Call\":\"EIN12\"}]}\n";

TEST(DecompressTest, NamesAndMagic) {
  EXPECT_EQ(CompressionName(Compression::kNone), "none");
  EXPECT_EQ(CompressionName(Compression::kGzip), "gzip");
  EXPECT_EQ(CompressionName(Compression::kXz), "xz");
  EXPECT_EQ(CompressionName(Compression::kBzip2), "bzip2");
  EXPECT_EQ(CompressionName(Compression::kZstd), "zstd");
  EXPECT_TRUE(CompressionSupported(Compression::kNone));
  struct Row {
    std::string head;
    Compression want;
  };
  // The xz magic is split after \xfd because the 7 that follows would be read as another digit of
  // the hex escape. Its length is given explicitly where it holds a NUL, which would otherwise end
  // the string.
  const Row rows[] = {
      {"\x1f\x8b\x08", Compression::kGzip},
      {"\x1f\x8b", Compression::kGzip},
      {"\x1f", Compression::kNone},
      {std::string("\xfd"
                   "7zXZ\0\0",
                   7),
       Compression::kXz},
      {"\xfd"
       "7zXZ",
       Compression::kNone},  // its NUL missing
      {"BZh91AY&SY", Compression::kBzip2},
      {"BZh1", Compression::kBzip2},
      {"BZh0", Compression::kNone},
      {"BZhx", Compression::kNone},
      {"\x28\xb5\x2f\xfd\x24", Compression::kZstd},
      {"\x28\xb5\x2f", Compression::kNone},
      {"{\"acList\":[]}", Compression::kNone},
      {"", Compression::kNone},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.head));
    // A head that is too short to decide also gives kNone here; the reader itself keeps that case
    // apart and reads on.
    EXPECT_EQ(DetectCompression(row.head), row.want);
  }
}

TEST(DecompressTest, PlainBytesPassThrough) {
  // The short cases end while a magic is still possible, so the reader must hand out the bytes it
  // held back. An empty source goes the same way with nothing held.
  const std::string cases[] = {
      "",
      "\x1f",  // shorter than gzip's magic
      "BZh",   // shorter than bzip2's
      std::string("\xfd"
                  "7zX"),  // shorter than xz's
      "\x28\xb5\x2f",      // shorter than zstd's
      "BZhx not bzip2\n",
      "\x1f not gzip\n",
      kLines,
      std::string(200000, 'x'),  // more than the reader's input buffer
  };
  for (const std::string& data : cases) {
    for (size_t chunk : {1, 3, 1 << 20}) {
      SCOPED_TRACE(::testing::PrintToString(data.substr(0, 16)) +
                   " in chunks of " + std::to_string(chunk));
      // Reads of 7 bytes make the reader hand out its buffer in pieces: the 15 bytes of the BZhx
      // case, arriving as one chunk, come out as 7, 7 and 1.
      Drained d = ReadThrough(data, chunk, 7);
      EXPECT_EQ(d.data, data);
      EXPECT_TRUE(d.err.IsEndOfStream()) << d.err.message();
    }
  }
}

TEST(DecompressTest, PlainStreamIsNotWaitedOnNorHeldBack) {
  // A live feed: the first byte tells it is no compressed stream, so the
  // first Read returns without a second read of the source; TryRead then
  // hands out what detection held, and after it the source's own TryRead.
  FakeReader src;
  src.Add("{\"acList\":[]}\n").Pause().Add("more\n");
  std::unique_ptr<Reader> r = NewDecompressingReader(&src);
  std::vector<char> buf(4);
  Result<size_t> got = r->Read(buf);
  ASSERT_TRUE(got.err.ok()) << got.err.message();
  EXPECT_EQ(std::string(buf.data(), got.value), "{\"ac");
  // An opening brace differs from the first byte of each magic, so detection ends after one read
  // of the source. It took 14 bytes and gave out 4, which leaves 10 in the buffer.
  EXPECT_EQ(src.reads(), 1);
  std::string rest;
  for (;;) {
    got = r->TryRead(buf);
    ASSERT_TRUE(got.err.ok()) << got.err.message();
    // The 10 held bytes come as 4, 4 and 2. The next TryRead goes to the source, which has nothing
    // at the moment and returns 0 without an error.
    if (got.value == 0) break;  // the pause
    rest.append(buf.data(), got.value);
  }
  EXPECT_EQ(rest, "List\":[]}\n");
  Drained d = Drain(*r);
  EXPECT_EQ(d.data, "more\n");
  EXPECT_TRUE(d.err.IsEndOfStream());
}

TEST(DecompressTest, EachFormatRoundTrips) {
  for (Compression c : kFormats) {
    SCOPED_TRACE(CompressionName(c));
    if (!CompressionSupported(c)) {
      std::printf("skipped: %s not in this build\n",
                  std::string(CompressionName(c)).c_str());
      continue;
    }
    const std::string one = Compress(c, kLines);
    // Compressed, this is tiny, but its output takes at least 74 reads of 4096 bytes. Most of them
    // must be served from what the decoder still holds, with no new input.
    const std::string big(300000, 'y');  // more than the input buffer
    const std::string two = Compress(c, "second stream\n");
    std::string padded = one + std::string(8, '\0') + two;  // xz's padding
    struct Row {
      const char* name;
      std::string compressed;
      std::string want;
    };
    // The empty middle stream uses up input without producing output, which the reader must not
    // take for the end. Between streams the decoder stands at an end and has to start afresh when
    // more input comes.
    std::vector<Row> rows = {
        {"one stream", one, kLines},
        {"a stream larger than the buffers", Compress(c, big), big},
        {"two streams", one + two, std::string(kLines) + "second stream\n"},
        {"three streams, the middle one empty", one + Compress(c, "") + two,
         std::string(kLines) + "second stream\n"},
    };
    // Padding belongs to the xz format, in multiples of four zero bytes. The other decoders would
    // take the zeros for the header of a next stream and report corrupt data.
    if (c == Compression::kXz) {
      rows.push_back({"stream padding between streams", padded,
                      std::string(kLines) + "second stream\n"});
    }
    for (const Row& row : rows) {
      // With chunks of one byte the input runs out exactly at each stream's end. The reader must
      // then ask the source again, as a decoder at its end finishes the data only once the source
      // has ended too.
      for (size_t chunk : {1, 5, 1 << 20}) {
        SCOPED_TRACE(std::string(row.name) + ", source chunks of " +
                     std::to_string(chunk));
        Drained d = ReadThrough(row.compressed, chunk, chunk == 1 ? 3 : 4096);
        EXPECT_EQ(d.data, row.want);
        EXPECT_TRUE(d.err.IsEndOfStream()) << d.err.message();
      }
    }
  }
}

TEST(DecompressTest, CutOrCorruptStreamsAreErrors) {
  for (Compression c : kFormats) {
    const std::string name(CompressionName(c));
    SCOPED_TRACE(name);
    if (!CompressionSupported(c)) {
      std::printf("skipped: %s not in this build\n", name.c_str());
      continue;
    }
    std::string payload;
    for (int i = 0; i < 2000; ++i) payload += kLines;
    const std::string good = Compress(c, payload);
    const size_t magic = c == Compression::kGzip ? 2
                         : c == Compression::kXz ? 6
                                                 : 4;
    // The byte changed in header is the first one after the magic. Changing the magic itself would
    // make the data pass through as plain bytes, with no error to test.
    std::string header = good, check = good, middle = good;
    header[magic] = static_cast<char>(header[magic] ^ 0xff);
    // The last bytes hold the stream's check (or xz's footer).
    check[check.size() - 2] = static_cast<char>(check[check.size() - 2] ^ 0x55);
    middle[middle.size() / 2] =
        static_cast<char>(middle[middle.size() / 2] ^ 0x55);
    struct Row {
      const char* name;
      std::string data;
      const char* want;  // nullptr: either error
      bool cut;          // what came out is the payload's start
    };
    // A cut second stream counts as cut although the first was whole, because starting on it
    // clears the decoder's end mark. Text after a stream is tried as the next stream's header and
    // fails as corrupt data.
    const Row rows[] = {
        {"only the magic", good.substr(0, magic), "unexpected end of data",
         true},
        {"cut in the middle", good.substr(0, good.size() / 2),
         "unexpected end of data", true},
        {"last byte missing", good.substr(0, good.size() - 1),
         "unexpected end of data", true},
        {"a second stream cut short", good + good.substr(0, good.size() / 2),
         "unexpected end of data", true},
        {"header byte after the magic changed", header, "corrupt data", false},
        {"check at the end changed", check, "corrupt data", false},
        // Corrupt data may also read as a stream that goes on.
        {"a byte in the middle changed", middle, nullptr, false},
        {"garbage after the stream",
         good + "garbage, and no stream header either\n", "corrupt data",
         false},
    };
    for (const Row& row : rows) {
      for (size_t chunk : {7, 1 << 20}) {
        SCOPED_TRACE(std::string(row.name) + ", source chunks of " +
                     std::to_string(chunk));
        Drained d = ReadThrough(row.data, chunk);
        if (row.want != nullptr) {
          EXPECT_EQ(d.err.message(), name + ": " + row.want);
        } else {
          EXPECT_THAT(std::string(d.err.message()),
                      ::testing::AnyOf(name + ": corrupt data",
                                       name + ": unexpected end of data"));
        }
        EXPECT_EQ(d.err.code(), std::errc::io_error);
        // Two payloads are joined because the row with the second stream cut can give out the
        // whole first payload and then the start of the second.
        if (row.cut) {
          EXPECT_TRUE((payload + payload).starts_with(d.data))
              << d.data.size() << " bytes out, not the payload's";
        }
      }
    }
  }
}

TEST(DecompressTest, SourceErrorsPassThroughAndReadingGoesOn) {
  if (!CompressionSupported(Compression::kGzip)) GTEST_SKIP() << "no gzip";
  const std::string z = Compress(Compression::kGzip, kLines);
  const Error boom = Error::New("read capture: connection reset by peer");
  FakeReader src;
  // A plain gzip header is 10 bytes long, so the source fails after the format is known and the
  // decoder started, but before any compressed data has arrived.
  src.Add(z.substr(0, 10)).Fail(boom).Add(z.substr(10));
  std::unique_ptr<Reader> r = NewDecompressingReader(&src);
  Drained first = Drain(*r);
  EXPECT_TRUE(first.err.SameAs(boom)) << first.err.message();
  // The source's error was passed on without ending the reader, so this second run carries on with
  // the same decoder state. The two parts together must give the text without loss or repetition.
  Drained rest = Drain(*r);
  EXPECT_EQ(first.data + rest.data, kLines);
  EXPECT_TRUE(rest.err.IsEndOfStream()) << rest.err.message();
}

TEST(DecompressTest, MissingFormatIsNamed) {
  const std::string heads[] = {"\x1f\x8b\x08",
                               std::string("\xfd"
                                           "7zXZ\0\0",
                                           7),
                               "BZh91AY", "\x28\xb5\x2f\xfd\x24"};
  bool any = false;
  for (size_t i = 0; i < std::size(kFormats); ++i) {
    const Compression c = kFormats[i];
    if (CompressionSupported(c)) continue;
    any = true;
    const std::string name(CompressionName(c));
    SCOPED_TRACE(name);
    // The reader fails while detecting, before any decoder exists, so the bytes after the magic
    // need not be valid.
    Drained d = ReadThrough(heads[i] + "rest");
    EXPECT_EQ(d.err.message(), name +
                                   ": this build of libfeedprobe cannot read " +
                                   name + " captures");
    EXPECT_EQ(d.err.code(), std::errc::not_supported);
    EXPECT_EQ(d.data, "");
  }
  if (!any) GTEST_SKIP() << "every format is in this build";
}

// A stream may not make the reader hold more than 128 MiB: an xz dictionary
// of 512 MiB or a zstd window of 256 MiB is refused, not allocated.
TEST(DecompressTest, DecoderMemoryIsCapped) {
  bool any = false;
#ifdef FP_HAVE_LZMA
  {
    any = true;
    SCOPED_TRACE("xz");
    lzma_options_lzma opts;
    ASSERT_FALSE(lzma_lzma_preset(&opts, 0));
    // The stream's header names this dictionary size even though the text is tiny. 512 MiB is over
    // the decoder's limit of 128 MiB, so it must refuse before producing output.
    opts.dict_size = uint32_t{512} << 20;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &opts},
                             {LZMA_VLI_UNKNOWN, nullptr}};
    std::string z(256, '\0');
    size_t size = 0;
    ASSERT_EQ(lzma_stream_buffer_encode(
                  filters, LZMA_CHECK_CRC32, nullptr,
                  reinterpret_cast<const uint8_t*>(kLines), sizeof(kLines) - 1,
                  reinterpret_cast<uint8_t*>(z.data()), &size, z.size()),
              LZMA_OK);
    z.resize(size);
    Drained d = ReadThrough(z);
    EXPECT_EQ(d.err.message(),
              "xz: a stream needs more than 128 MiB to decompress");
    EXPECT_EQ(d.data, "");
  }
#endif
#ifdef FP_HAVE_ZSTD
  {
    any = true;
    SCOPED_TRACE("zstd");
    ZSTD_CCtx* z = ZSTD_createCCtx();
    // A window log of 28 means 2^28 bytes, or 256 MiB, one step above the 2^27 that libzstd's
    // decoder accepts by default.
    ZSTD_CCtx_setParameter(z, ZSTD_c_windowLog, 28);
    std::string out(1024, '\0');
    ZSTD_inBuffer in{kLines, sizeof(kLines) - 1, 0};
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    // The text goes in with ZSTD_e_continue first, so that the library does not know the total
    // size when it starts the frame. Ending in the first call would let it shrink the window to
    // fit the input, and nothing would be refused.
    ASSERT_FALSE(
        ZSTD_isError(ZSTD_compressStream2(z, &o, &in, ZSTD_e_continue)));
    size_t left;
    do {
      left = ZSTD_compressStream2(z, &o, &in, ZSTD_e_end);
      ASSERT_FALSE(ZSTD_isError(left));
    } while (left != 0);
    ZSTD_freeCCtx(z);
    out.resize(o.pos);
    Drained d = ReadThrough(out);
    EXPECT_EQ(d.err.message(), "zstd: a frame's window is larger than 128 MiB");
    EXPECT_EQ(d.data, "");
  }
#endif
  if (!any) GTEST_SKIP() << "neither xz nor zstd is in this build";
}

// The resident set of this process, in bytes.
size_t ResidentBytes() {
  // The second number in statm is the resident set in pages, hence the multiplication by the page
  // size. A result of 0 means that it could not be read, and the caller asserts against that.
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long size = 0, resident = 0;  // NOLINT(google-runtime-int)
  if (std::fscanf(f, "%lu %lu", &size, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

TEST(DecompressTest, HugeOutputInFixedMemory) {
  // 100 MB of zeros in a few kilobytes: read through, the resident set
  // grows by the decoders' few megabytes (the largest, bzip2's, is under
  // 4 MB), not with the output.
  constexpr size_t kChunk = 1 << 20, kChunks = 100;
  const std::string zeros(kChunk, '\0');
  for (Compression c : kFormats) {
    SCOPED_TRACE(CompressionName(c));
    if (!CompressionSupported(c)) {
      std::printf("skipped: %s not in this build\n",
                  std::string(CompressionName(c)).c_str());
      continue;
    }
    const std::string bomb = Compress(c, zeros, kChunks);
    ASSERT_LT(bomb.size(), 1u << 20);
    FakeReader src(bomb);
    // Measured after the compressed data is made and stored, so that neither counts as growth.
    const size_t before = ResidentBytes();
    ASSERT_GT(before, 0u);
    std::unique_ptr<Reader> r = NewDecompressingReader(&src);
    std::vector<char> buf(1 << 16);
    // peak starts at before and can only rise, so the unsigned difference peak - before cannot
    // wrap.
    size_t total = 0, peak = before, nonzero = 0;
    Error err;
    for (size_t next = 0;;) {
      Result<size_t> got = r->Read(buf);
      if (!got.err.ok()) {
        err = got.err;
        break;
      }
      // The bytes are checked and dropped: collecting them, as Drain does, would itself grow the
      // resident set by the size of the output.
      nonzero += static_cast<size_t>(
          std::count_if(buf.begin(), buf.begin() + static_cast<long>(got.value),
                        [](char b) { return b != 0; }));
      total += got.value;
      // Samples the memory once for every 4 MiB of output, starting with the first read. That
      // makes 26 samples for 100 MiB, where the reads number at least 1600.
      if (total >= next) {
        peak = std::max(peak, ResidentBytes());
        next += 4 << 20;
      }
    }
    EXPECT_TRUE(err.IsEndOfStream()) << err.message();
    EXPECT_EQ(total, kChunk * kChunks);
    EXPECT_EQ(nonzero, 0u);
    // 24 MiB leaves room for the decoders and the allocator, yet lies far below the 100 MiB that
    // holding the output would take.
    EXPECT_LT(peak - before, size_t{24} << 20)
        << "the resident set grew by " << ((peak - before) >> 20) << " MiB";
  }
}

}  // namespace
}  // namespace feedprobe
