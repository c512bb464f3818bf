// FdReader: a Reader over a file descriptor (a file, a pipe, standard input).
#ifndef FEEDPROBE_IO_FD_READER_H_
#define FEEDPROBE_IO_FD_READER_H_

#include "feedprobe/export.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "feedprobe/io/reader.h"

namespace feedprobe {

/// A Reader over a file descriptor that it may own (Open) or borrow (Borrow).
class FdReader final : public Reader {
 public:
  /// Opens path for reading; the reader owns and closes the descriptor.
  FEEDPROBE_EXPORT static Result<std::unique_ptr<FdReader>> Open(
      const std::string& path);
  /// Reads fd without owning it; the caller keeps it open meanwhile.
  FEEDPROBE_EXPORT static std::unique_ptr<FdReader> Borrow(int fd,
                                                           std::string name);

  FEEDPROBE_EXPORT ~FdReader() override;
  FdReader(const FdReader&) = delete;
  FdReader& operator=(const FdReader&) = delete;

  /// Waits for bytes like a blocking read, also on a descriptor set
  /// non-blocking (EAGAIN polls for input); retries on EINTR; errors read
  /// "read <name>: <reason>".
  FEEDPROBE_EXPORT Result<size_t> Read(std::span<char> buf) override;

  /// What the descriptor has at hand now, without waiting: 0 bytes and the
  /// empty error when a read would wait (poll finds no input). Errors and
  /// end of stream as Read.
  FEEDPROBE_EXPORT Result<size_t> TryRead(std::span<char> buf) override;

  /// The descriptor read.
  int fd() const { return fd_; }

 private:
  FdReader(int fd, bool owned, std::string name)
      : fd_(fd), owned_(owned), name_(std::move(name)) {}
  int fd_;
  bool owned_;
  std::string name_;
};

}  // namespace feedprobe

#endif  // FEEDPROBE_IO_FD_READER_H_
