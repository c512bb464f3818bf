// The decoders behind NewDecompressingReader, one per format, each over the
// streaming interface of its library (zlib, liblzma, libbz2, libzstd).
#ifndef FEEDPROBE_SRC_IO_DECOMPRESS_CODECS_H_
#define FEEDPROBE_SRC_IO_DECOMPRESS_CODECS_H_

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "feedprobe/error.h"
#include "feedprobe/io/decompress.h"

namespace feedprobe::io_internal {

// What one Decode call did.
struct Step {
  size_t consumed = 0;  // bytes taken from the input
  size_t produced = 0;  // bytes written to the output
  Error err;            // corrupt data, out of memory
};

// One format's streaming decoder, reading on across concatenated streams.
class Decoder {
 public:
  virtual ~Decoder() = default;

  // Decodes bytes of in (possibly none: output still held inside the
  // decoder comes out) into out (not empty). finish says that in holds the
  // source's last bytes; once given, it is given on every later call.
  virtual Step Decode(std::span<const char> in, std::span<char> out,
                      bool finish) = 0;

  // Whether the decoder stands at the end of a whole stream (a gzip
  // member, an xz stream, a bzip2 stream, a zstd frame) with all its output
  // handed out: where the source may end without being cut short.
  virtual bool AtEnd() const = 0;
};

// "<format>: corrupt data" and the like, with std::errc::io_error.
Error CorruptData(Compression c);
Error UnexpectedEnd(Compression c);
// "<format>: out of memory", with std::errc::not_enough_memory.
Error OutOfMemory(Compression c);

// Whether this build has c's decoder.
bool HaveDecoder(Compression c);

// A decoder for c (not kNone), which this build has.
Result<std::unique_ptr<Decoder>> NewDecoder(Compression c);

}  // namespace feedprobe::io_internal

#endif  // FEEDPROBE_SRC_IO_DECOMPRESS_CODECS_H_
