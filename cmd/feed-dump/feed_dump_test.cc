// Runs the built feed-dump over small captured feeds.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/subprocess.h"

namespace {

using feedprobe::testing::Subprocess;

// A temporary file holding data, removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& data) {
    char tmpl[] = "/tmp/feed-dump-test-XXXXXX";
    int fd = mkstemp(tmpl);
    path_ = tmpl;
    EXPECT_EQ(write(fd, data.data(), data.size()),
              static_cast<ssize_t>(data.size()));
    close(fd);
  }
  ~TempFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Dumped {
  Subprocess::Exit exit;
  std::string out, err;
};

Dumped Dump(std::vector<std::string> args) {
  args.insert(args.begin(), FP_BIN_DIR "/feed-dump");
  std::unique_ptr<Subprocess> p = Subprocess::Start(args);
  Dumped r;
  r.exit = p->Wait(std::chrono::seconds(20));
  r.out = p->out();
  r.err = p->err();
  return r;
}

std::string Aircraft(const std::string& icao, const std::string& lat = "0",
                     const std::string& alt = "0") {
  return "{\"Icao\":\"" + icao + "\",\"Lat\":" + lat +
         ",\"Long\":0,\"Alt\":" + alt +
         ",\"GAlt\":0,\"Spd\":0,\"Trak\":0,\"Vsi\":0,\"Sqk\":\"\","
         "\"Call\":\"\",\"Gnd\":false,\"TAlt\":0,\"Mlat\":false,"
         "\"Tisb\":false,\"Sat\":false,\"Reg\":\"\",\"Type\":\"\","
         "\"Mdl\":\"\",\"Op\":\"\",\"From\":\"\",\"To\":\"\",\"PosTime\":0}";
}

TEST(FeedDumpTest, PrintsOneLinePerDecodedMessage) {
  TempFile feed(
      "{\"acList\":[{\"icao\":\"abc123\",\"LAT\":1.5}]}\r\n"
      "\n"
      "{}\n"
      "null\n"
      "[1]\n"
      "{\"acList\":[{\"Alt\":1.5}]}\n"
      "{\"acList\":[{\"Alt\":1e3}]}\n"
      "{\"acList\":[{\"Gnd\":1}]}\n"
      "{\"acList\":[{\"Lat\":5,\"Alt\":-120},null]}\n"
      "\xc2\xa0{\"acList\":[{\"Icao\":\"A\"},{\"x\":[{}]}]}\xc2\x85\n"
      "{\"acList\":[{\"Icao\":\"DROPPED\"}]}");
  Dumped r = Dump({feed.path()});
  EXPECT_TRUE(r.exit.exited);
  EXPECT_EQ(r.exit.code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "{\"acList\":[" + Aircraft("abc123", "1.5") +
                       "]}\n"
                       "{\"acList\":[]}\n"
                       "{\"acList\":[]}\n"
                       "{\"acList\":[" +
                       Aircraft("", "5", "-120") + "," + Aircraft("") +
                       "]}\n"
                       "{\"acList\":[" +
                       Aircraft("A") + "," + Aircraft("") + "]}\n");
}

TEST(FeedDumpTest, FilesInTurnAndErrors) {
  TempFile a("{\"acList\":[{\"Icao\":\"A\"}]}\n");
  TempFile b("{\"acList\":[{\"Icao\":\"B\"}]}\n");
  Dumped ok = Dump({a.path(), b.path()});
  EXPECT_EQ(ok.exit.code, 0);
  EXPECT_EQ(ok.out, "{\"acList\":[" + Aircraft("A") + "]}\n{\"acList\":[" +
                        Aircraft("B") + "]}\n");

  Dumped missing = Dump({a.path(), "/nonexistent/capture"});
  EXPECT_EQ(missing.exit.code, 1);
  EXPECT_EQ(missing.out, "{\"acList\":[" + Aircraft("A") + "]}\n");
  EXPECT_EQ(missing.err,
            "feed-dump: open /nonexistent/capture: no such file or "
            "directory\n");

  Dumped dir = Dump({"/"});
  EXPECT_EQ(dir.exit.code, 1);
  EXPECT_EQ(dir.err, "feed-dump: read /: is a directory\n");

  Dumped help = Dump({"-h"});
  EXPECT_EQ(help.exit.code, 0);
  EXPECT_EQ(help.err.rfind("usage: feed-dump [FILE...]\n", 0), 0u);
  Dumped bad = Dump({"-x"});
  EXPECT_EQ(bad.exit.code, 2);
  EXPECT_EQ(bad.err.rfind("flag provided but not defined: -x\nusage:", 0), 0u);
}

}  // namespace
