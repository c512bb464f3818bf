// Reader is any readable byte stream: a socket, a file, a pipe, or an
// in-memory fake in tests.
#ifndef FEEDPROBE_IO_READER_H_
#define FEEDPROBE_IO_READER_H_

#include <cstddef>
#include <span>

#include "feedprobe/error.h"

namespace feedprobe {

class Reader {
 public:
  virtual ~Reader() = default;

  // Reads up to buf.size() (> 0) bytes into buf, waiting until at least one
  // byte, end of stream or an error is at hand. Returns the number of bytes
  // read (> 0) with an empty error, or 0 with an error: exactly
  // Error::EndOfStream() when the source has no more bytes.
  virtual Result<size_t> Read(std::span<char> buf) = 0;
};

}  // namespace feedprobe

#endif  // FEEDPROBE_IO_READER_H_
