#include "feedprobe/io/fd_reader.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace feedprobe {
namespace {

TEST(FdReaderTest, ReadsAPipeToEndOfStream) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "abc", 3), 3);
  close(fds[1]);
  std::unique_ptr<FdReader> r = FdReader::Borrow(fds[0], "pipe");
  char buf[16];
  Result<size_t> got = r->Read(buf);
  ASSERT_TRUE(got.err.ok());
  EXPECT_EQ(std::string_view(buf, got.value), "abc");
  EXPECT_TRUE(r->Read(buf).err.IsEndOfStream());
  close(fds[0]);
}

TEST(FdReaderTest, OpenFailureNamesThePath) {
  Result<std::unique_ptr<FdReader>> r = FdReader::Open("/nonexistent/feed");
  EXPECT_EQ(r.value, nullptr);
  EXPECT_EQ(r.err.message(),
            "open /nonexistent/feed: no such file or directory");
}

}  // namespace
}  // namespace feedprobe
