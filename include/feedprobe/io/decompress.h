// A Reader that decompresses what it reads, as captures are often kept
// (capture.jsonl.gz, .xz, .bz2, .zst), chosen by the stream's first bytes.
#ifndef FEEDPROBE_IO_DECOMPRESS_H_
#define FEEDPROBE_IO_DECOMPRESS_H_

#include "feedprobe/export.h"

#include <memory>
#include <string_view>

#include "feedprobe/io/reader.h"

namespace feedprobe {

/// A compression format that NewDecompressingReader tells by its magic bytes.
enum class Compression { kNone, kGzip, kXz, kBzip2, kZstd };

/// "none", "gzip", "xz", "bzip2", "zstd".
FEEDPROBE_EXPORT std::string_view CompressionName(Compression c);

/// Whether this build of the library can decompress c (kNone: always). Each
/// format's library (zlib, liblzma, libbz2, libzstd) is optional when the
/// library is built.
FEEDPROBE_EXPORT bool CompressionSupported(Compression c);

/// The format whose magic bytes head begins with: gzip (1f 8b), xz
/// (fd 37 7a 58 5a 00), bzip2 ("BZh" and '1'..'9'), zstd (28 b5 2f fd);
/// kNone for anything else, a head shorter than its magic included.
FEEDPROBE_EXPORT Compression DetectCompression(std::string_view head);

/// A Reader over source (which it does not own; source must outlive it) that
/// looks at the first bytes of the stream on its first Read: gzip (1f 8b),
/// xz (fd 37 7a 58 5a 00), bzip2 ("BZh" + '1'..'9'), zstd (28 b5 2f fd) are
/// decompressed as they are read; anything else passes through unchanged.
///
/// It waits for no more bytes than it needs to tell: a stream whose first
/// byte begins no magic passes through at once, and one that ends before a
/// whole magic passes through as it is.
///
/// Memory is fixed whatever the size of the stream and its compression ratio
/// (an input buffer and the format's own decoder state, which a stream may
/// not raise past 128 MiB: an xz stream whose decoder needs more than that,
/// as one of a 128 MiB dictionary does, or a zstd frame whose window is
/// larger, is refused, "xz: a stream needs more than 128 MiB to
/// decompress"); a stream that decompresses to a great many bytes simply
/// yields them. Concatenated streams are read on as zcat, xzcat, bzcat and
/// zstdcat read them: gzip members, xz streams (and their padding), bzip2
/// streams and zstd frames, one after the other; bytes after one of them
/// that do not begin another are corrupt data, or, when they are too few
/// to tell, a stream cut short.
///
/// Read returns the source's own errors unchanged (another Read may be tried
/// after them), and errors of its own with std::errc::io_error, named after
/// the format: "gzip: corrupt data", "xz: unexpected end of data" (a
/// stream cut short), "bzip2: out of memory" (std::errc::not_enough_memory),
/// or "zstd: this build of libfeedprobe cannot read zstd captures"
/// (std::errc::not_supported) for a format that this build lacks. Those are
/// final: every later Read returns the same error. End of stream is
/// Error::EndOfStream(), also final.
///
/// TryRead passes through to the source's once an uncompressed stream is
/// known; otherwise it keeps Reader's default (nothing at hand).
FEEDPROBE_EXPORT std::unique_ptr<Reader> NewDecompressingReader(Reader* source);

}  // namespace feedprobe

#endif  // FEEDPROBE_IO_DECOMPRESS_H_
