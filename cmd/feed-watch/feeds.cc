#include "cmd/feed-watch/feeds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "feedprobe/net/dial.h"
#include "feedprobe/text/utf8.h"

namespace feed_watch {
namespace {

feedprobe::Error CheckName(std::string_view name) {
  if (name.empty()) return feedprobe::Error::New("empty name");
  while (!name.empty()) {
    const feedprobe::utf8::Rune r = feedprobe::utf8::Decode(name);
    if (!r.valid) return feedprobe::Error::New("name is not valid UTF-8");
    // Compares code points, not bytes: U+0085 arrives as C2 85 and is refused, while U+00DF, whose
    // second byte is 9F, passes.
    if (r.cp < 0x20 || (r.cp >= 0x7F && r.cp <= 0x9F)) {
      return feedprobe::Error::New("name holds a control character");
    }
    name.remove_prefix(static_cast<size_t>(r.len));
  }
  return feedprobe::Error();
}

std::string_view TrimBlanks(std::string_view s) {
  const size_t begin = s.find_first_not_of(" \t\r");
  // A blank line must leave here, since substr throws when its start is npos.
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t\r") - begin + 1);
}

}  // namespace

feedprobe::Result<FeedSpec> ParseFeedSpec(std::string_view text) {
  FeedSpec f;
  const size_t eq = text.find('=');
  f.addr = eq == std::string_view::npos ? text : text.substr(eq + 1);
  f.name = eq == std::string_view::npos ? text : text.substr(0, eq);
  if (feedprobe::Error err = CheckName(f.name); !err.ok()) return {{}, err};
  if (f.addr.find('=') != std::string::npos) {
    return {{}, feedprobe::Error::New("address holds \"=\"")};
  }
  // No host or port holds white space; "a = h:1" would otherwise look up
  // " h" by name.
  if (f.addr.find_first_of(" \t") != std::string::npos) {
    return {{}, feedprobe::Error::New("address holds white space")};
  }
  // Before the dialer's errors, which quote the address: no control byte
  // of a feeds file reaches the log.
  for (const char c : f.addr) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return {{}, feedprobe::Error::New("address holds a control character")};
    }
  }
  feedprobe::Result<feedprobe::net::HostPort> hp =
      feedprobe::net::SplitHostPort(f.addr);
  if (!hp.err.ok()) return {{}, hp.err};
  return {std::move(f), feedprobe::Error()};
}

feedprobe::Result<std::vector<FeedSpec>> ParseFeedsFile(
    std::string_view path, std::string_view text,
    const std::vector<FeedSpec>& taken) {
  std::vector<FeedSpec> feeds;
  std::set<std::string> names;
  std::set<std::string_view> taken_names;
  for (const FeedSpec& f : taken) taken_names.insert(f.name);
  // A byte order mark, which some editors write, is no part of a name.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  int number = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    ++number;
    line = TrimBlanks(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const auto fault = [&](std::string_view why) {
      return feedprobe::Result<std::vector<FeedSpec>>{
          {},
          feedprobe::Error::New(std::string(path) + ":" +
                                std::to_string(number) + ": " +
                                std::string(why))};
    };
    feedprobe::Result<FeedSpec> feed = ParseFeedSpec(line);
    if (!feed.err.ok()) return fault(feed.err.message());
    if (taken_names.count(feed.value.name) != 0) {
      return fault("feed " + feed.value.name + " is also given by -feed");
    }
    if (!names.insert(feed.value.name).second) {
      return fault("a second feed named " + feed.value.name);
    }
    feeds.push_back(std::move(feed.value));
  }
  return {std::move(feeds), feedprobe::Error()};
}

// Far more than any real set of feeds (some 25,000 lines), and little
// enough that pointing -feeds at a log or /dev/zero by mistake is refused
// instead of taking all memory and the running watcher with it.
constexpr size_t kMaxFeedsFileBytes = size_t{1} << 20;

feedprobe::Result<std::vector<FeedSpec>> ReadFeedsFile(
    const std::string& path, const std::vector<FeedSpec>& taken,
    FeedsFileKinds kinds) {
  const bool regular_only = kinds == FeedsFileKinds::kRegularOnly;
  const int fd = open(path.c_str(),
                      O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0));
  if (fd < 0) {
    return {
        {},
        feedprobe::Error::New("open " + path + ": " + std::strerror(errno))};
  }
  if (regular_only) {
    // O_NONBLOCK changes nothing for a regular file's reads; anything else
    // is refused before a read that could wait.
    struct stat st {};
    const char* fault = nullptr;
    if (fstat(fd, &st) != 0) {
      fault = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
      fault = "not a regular file";
    }
    if (fault != nullptr) {
      close(fd);
      return {{}, feedprobe::Error::New("read " + path + ": " + fault)};
    }
  }
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      close(fd);
      return {{},
              feedprobe::Error::New("read " + path + ": " + std::strerror(e))};
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMaxFeedsFileBytes) {
      close(fd);
      return {{},
              feedprobe::Error::New("read " + path + ": larger than 1 MiB")};
    }
  }
  close(fd);
  return ParseFeedsFile(path, text, taken);
}

}  // namespace feed_watch
