#include "cmd/feed-watch/feeds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace feed_watch {
namespace {

using ::testing::ElementsAre;

TEST(FeedSpecTest, NamesAndAddresses) {
  const struct {
    std::string text;
    std::string name;  // empty: the error below
    std::string addr_or_error;
  } cases[] = {
      {"home=192.0.2.1:33005", "home", "192.0.2.1:33005"},
      {"192.0.2.1:33005", "192.0.2.1:33005", "192.0.2.1:33005"},
      {"M\xc3\xbcnchen=[::1]:1", "M\xc3\xbcnchen", "[::1]:1"},
      {"a b=h:1", "a b", "h:1"},
      {"=h:1", "", "empty name"},
      {"a=b=127.0.0.1:1", "", "address holds \"=\""},
      {"bad\xffutf=127.0.0.1:1", "", "name is not valid UTF-8"},
      {"over\xc0\xaflong=h:1", "", "name is not valid UTF-8"},
      {"a\nb=h:1", "", "name holds a control character"},
      {std::string("a=h:1\0", 6), "", "address holds a control character"},
      {"a=h\x1b[2J:1", "", "address holds a control character"},
      {"a=h:1\x7f", "", "address holds a control character"},
      {"a\tb=h:1", "", "name holds a control character"},
      {"a\x7f=h:1", "", "name holds a control character"},
      {"nel\xc2\x85=h:1", "", "name holds a control character"},  // U+0085
      {"c1\xc2\x9f=h:1", "", "name holds a control character"},
      {"a=h", "", "address h: missing port in address"},
      {"a=h:99999", "", "address h:99999: invalid port"},
      {"a = h:1", "", "address holds white space"},
      {"a=h:1\t", "", "address holds white space"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    feedprobe::Result<FeedSpec> f = ParseFeedSpec(c.text);
    if (c.name.empty()) {
      EXPECT_EQ(f.err.message(), c.addr_or_error);
    } else {
      ASSERT_TRUE(f.err.ok()) << f.err.message();
      EXPECT_EQ(f.value.name, c.name);
      EXPECT_EQ(f.value.addr, c.addr_or_error);
    }
  }
}

TEST(FeedsFileTest, CommentsBlanksAndTheFirstFaultyLine) {
  feedprobe::Result<std::vector<FeedSpec>> ok =
      ParseFeedsFile("f",
                     "# the club's feeds\n\n  home=127.0.0.1:1  # at home\r\n"
                     "\t127.0.0.1:2\n#x=1\nlast=[::1]:3");
  ASSERT_TRUE(ok.err.ok()) << ok.err.message();
  EXPECT_THAT(ok.value, ElementsAre(FeedSpec{"home", "127.0.0.1:1"},
                                    FeedSpec{"127.0.0.1:2", "127.0.0.1:2"},
                                    FeedSpec{"last", "[::1]:3"}));
  EXPECT_TRUE(ParseFeedsFile("f", "").value.empty());
  // A byte order mark is not the first name's.
  EXPECT_THAT(ParseFeedsFile("f",
                             "\xEF\xBB\xBF"
                             "bom=h:1\n")
                  .value,
              ElementsAre(FeedSpec{"bom", "h:1"}));
  EXPECT_TRUE(ParseFeedsFile("f", "# none\n").err.ok());

  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"a=h:1\nb=h\n", "/etc/feeds:2: address h: missing port in address"},
      {"a=h:1\n\n# c\na=h:2\n", "/etc/feeds:4: a second feed named a"},
      {"ok=h:1\nbad\xff=h:1\n", "/etc/feeds:2: name is not valid UTF-8"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseFeedsFile("/etc/feeds", c.text).err.message(), c.error);
  }
  // A name that -feed gives already is the fault of the file's line.
  EXPECT_EQ(ParseFeedsFile("/etc/feeds", "a=h:1\n\nb=h:2\n", {{"b", "h:9"}})
                .err.message(),
            "/etc/feeds:3: feed b is also given by -feed");
  EXPECT_EQ(ReadFeedsFile("/nonexistent/feeds").err.message(),
            "open /nonexistent/feeds: No such file or directory");
}

// A file past 1 MiB is refused before it is held whole, however it would
// have parsed: -feeds pointed at a log or a device by mistake.
TEST(FeedsFileTest, AFileOverOneMebibyteIsRefused) {
  const std::string path = ::testing::TempDir() + "feeds_size_test";
  // The filler written after "#" is one long comment, so the file parses as a single feed at
  // either size and only the limit can refuse it.
  const std::string feed = "a=h:1\n#";
  // 1048576 bytes is the largest size taken, 1048577 the smallest refused.
  for (const size_t size : {size_t{1} << 20, (size_t{1} << 20) + 1}) {
    SCOPED_TRACE(size);
    {
      // The inner block destroys the stream, which flushes the file before it is read back.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << feed << std::string(size - feed.size(), ' ');
    }
    feedprobe::Result<std::vector<FeedSpec>> f = ReadFeedsFile(path);
    if (size == size_t{1} << 20) {
      ASSERT_TRUE(f.err.ok()) << f.err.message();
      EXPECT_THAT(f.value, ElementsAre(FeedSpec{"a", "h:1"}));
    } else {
      EXPECT_EQ(f.err.message(), "read " + path + ": larger than 1 MiB");
    }
  }
  std::remove(path.c_str());
}

// A reload takes a regular file only and never waits to open it: a FIFO
// with no writer (which a blocking open waits for, SIGTERM and all), a pipe
// already read (which reads as no feeds), a device or a directory is
// refused. At start-up a pipe reads once, as `-feeds <(...)` gives it.
TEST(FeedsFileTest, AReloadTakesARegularFileOnly) {
  const std::string dir =
      ::testing::TempDir() + "feeds_kinds_" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const std::string regular = dir + "/feeds", fifo = dir + "/fifo";
  std::ofstream(regular) << "a=h:1\n";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(::write(fds[1], "p=h:2\n", 6), 6);
  ::close(fds[1]);
  const std::string pipe = "/dev/fd/" + std::to_string(fds[0]);
  const struct {
    std::string path;
    std::string error;  // "" when it reads
  } kCases[] = {
      {regular, ""},
      {fifo, "read " + fifo + ": not a regular file"},
      {pipe, "read " + pipe + ": not a regular file"},
      {"/dev/null", "read /dev/null: not a regular file"},
      {dir, "read " + dir + ": not a regular file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    feedprobe::Result<std::vector<FeedSpec>> f =
        ReadFeedsFile(c.path, {}, FeedsFileKinds::kRegularOnly);
    EXPECT_EQ(f.err.message(), c.error);
    if (c.error.empty()) {
      EXPECT_THAT(f.value, ElementsAre(FeedSpec{"a", "h:1"}));
    }
  }
  feedprobe::Result<std::vector<FeedSpec>> once = ReadFeedsFile(pipe);
  ASSERT_TRUE(once.err.ok()) << once.err.message();
  EXPECT_THAT(once.value, ElementsAre(FeedSpec{"p", "h:2"}));
  ::close(fds[0]);
  std::remove(fifo.c_str());
  std::remove(regular.c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace feed_watch

namespace feed_watch {
namespace {

// The shards' example feeds files are ones that feed-watch takes.
TEST(FeedsFileTest, TheShardExamplesRead) {
  // Each shard name becomes a path below FP_SOURCE_DIR, a string literal that the build must
  // define.
  for (const char* shard : {"shard-a", "shard-b"}) {
    SCOPED_TRACE(shard);
    feedprobe::Result<std::vector<FeedSpec>> f = ReadFeedsFile(
        std::string(FP_SOURCE_DIR "/examples/prometheus/shards/") + shard +
        ".feeds");
    ASSERT_TRUE(f.err.ok()) << f.err.message();
    EXPECT_EQ(f.value.size(), 2u);
  }
}

// The packaged example of /etc/feed-watch/feeds reads, empty, and its
// example feeds read once their "# " is taken away.
TEST(FeedsFileTest, ThePackagedExampleReads) {
  const std::string path = FP_SOURCE_DIR "/packaging/feeds.example";
  feedprobe::Result<std::vector<FeedSpec>> f = ReadFeedsFile(path);
  ASSERT_TRUE(f.err.ok()) << f.err.message();
  EXPECT_TRUE(f.value.empty());
  std::ifstream in(path);
  std::string text, line;
  while (std::getline(in, line)) {
    const bool example = line.rfind("# ", 0) == 0 &&
                         line.find(' ', 2) == std::string::npos &&
                         line.find(':') != std::string::npos;
    text += (example ? line.substr(2) : line) + "\n";
  }
  f = ParseFeedsFile(path, text);
  ASSERT_TRUE(f.err.ok()) << f.err.message();
  EXPECT_THAT(f.value, ElementsAre(FeedSpec{"home", "192.0.2.10:33005"},
                                   FeedSpec{"club", "feeds.example.org:33005"},
                                   FeedSpec{"[2001:db8::10]:33005",
                                            "[2001:db8::10]:33005"}));
}

}  // namespace
}  // namespace feed_watch
