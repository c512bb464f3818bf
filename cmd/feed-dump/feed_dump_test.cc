// Runs the built feed-dump over small captured feeds.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "feedprobe/io/decompress.h"
#include "feedprobe/vrs/decode.h"
#include "feedprobe/vrs/encode.h"
#include "feedprobe/vrs/message.h"
#include "support/testing/subprocess.h"

namespace {

using feedprobe::testing::Sink;
using feedprobe::testing::Subprocess;
using std::chrono::seconds;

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

// A field's zero value as feed-dump writes it, by the field's type.
std::string ZeroJSON(const std::string&) { return "\"\""; }
std::string ZeroJSON(double) { return "0"; }
std::string ZeroJSON(int64_t) { return "0"; }
std::string ZeroJSON(bool) { return "false"; }

// What feed-dump writes for an aircraft of only these values: every field
// of the record's table, in its order.
std::string Aircraft(const std::string& icao, const std::string& lat = "0",
                     const std::string& alt = "0") {
  const auto value = [&](std::string_view key, std::string zero) {
    if (key == "Icao") return "\"" + icao + "\"";
    if (key == "Lat") return lat;
    if (key == "Alt") return alt;
    return zero;
  };
  std::string out;
#define FP_FIELD_JSON(type, name, doc)                        \
  out += (out.empty() ? "{\"" : ",\"") + std::string(#name) + \
         "\":" + value(#name, ZeroJSON(type{}));
  FEEDPROBE_VRS_AIRCRAFT_FIELDS(FP_FIELD_JSON)
#undef FP_FIELD_JSON
  return out + "}";
}

// A feed line of one aircraft with only its address set, and what
// feed-dump writes for it.
std::string Doc(const std::string& icao) {
  return "{\"acList\":[{\"Icao\":\"" + icao + "\"}]}";
}
std::string Out(const std::string& icao) {
  return "{\"acList\":[" + Aircraft(icao) + "]}\n";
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
      "{\"acList\":[{\"Icao\":\"LAST\"}]}");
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
                       Aircraft("A") + "," + Aircraft("") +
                       "]}\n"
                       "{\"acList\":[" +
                       Aircraft("LAST") + "]}\n");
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
  EXPECT_EQ(help.err.rfind("usage: feed-dump [-set-only] [-max-line-bytes N] "
                           "[-max-decoded-bytes N]\n"
                           "                 [FILE...]\n",
                           0),
            0u);
  Dumped bad = Dump({"-x"});
  EXPECT_EQ(bad.exit.code, 2);
  EXPECT_EQ(bad.err.rfind("flag provided but not defined: -x\nusage:", 0), 0u);
}

// feed-probe's line cap (the line feed counted) and decoded-size budget
// hold by default, and each can be set or lifted (0).
TEST(FeedDumpTest, LineCapAndDecodedBudgetAreFeedProbesUnlessLifted) {
  const std::string empty = "{\"acList\":[]}";  // 13 bytes, 14 with its LF
  std::string wide = "{\"acList\":[{}";
  // 200,000 entries decode to some 75 MB, over the 64 MiB budget.
  for (int i = 1; i < 200'000; ++i) wide += ",{}";
  wide += "]}";
  const TempFile short_line(empty + "\n");
  const TempFile wide_line(wide + "\n");
  const TempFile three(Doc("A") + "\n" + "{\"acList\":[{},{},{}]}\n");
  // An input whose every line was passed over says so.
  const auto nothing = [](const TempFile& f) {
    return "feed-dump: " + f.path() + ": no line decoded, 1 passed over\n";
  };
  const struct {
    std::vector<std::string> args;
    size_t lines;  // of output
    std::string err;
  } cases[] = {
      {{"-max-line-bytes", "14", short_line.path()}, 1, ""},
      {{"-max-line-bytes", "13", short_line.path()}, 0, nothing(short_line)},
      {{"-max-line-bytes", "0", short_line.path()}, 1, ""},
      {{wide_line.path()}, 0, nothing(wide_line)},
      {{"-max-decoded-bytes", "0", wide_line.path()}, 1, ""},
      {{three.path()}, 2, ""},
      // Three entries decode to over 1,000 bytes; one named A does not.
      {{"-max-decoded-bytes", "1000", three.path()}, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[0] + " " + c.args[1] : "");
    Dumped d = Dump(c.args);
    EXPECT_EQ(d.exit.code, 0);
    EXPECT_EQ(d.err, c.err);
    EXPECT_EQ(static_cast<size_t>(std::count(d.out.begin(), d.out.end(), '\n')),
              c.lines);
  }
  // Bounds that no line could be read under are refused where given.
  const struct {
    const char* flag;
    const char* value;
    const char* want;
  } bad[] = {
      {"-max-decoded-bytes", "-1", "want 0 (no bound) or more"},
      {"-max-line-bytes", "-1", "want 0 (no bound) or more"},
      {"-max-decoded-bytes", "1", "want 0 (no bound) or at least 24"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(std::string(b.flag) + " " + b.value);
    Dumped d = Dump({b.flag, b.value, short_line.path()});
    EXPECT_EQ(d.exit.code, 2);
    EXPECT_EQ(d.out, "");
    EXPECT_EQ(
        d.err.rfind(std::string("invalid value \"") + b.value + "\" for flag " +
                        b.flag + ": " + b.want + "\nusage:",
                    0),
        0u)
        << d.err;
  }
}

// A capture in which no line decodes (a format feed-dump does not read, or
// the wrong file) is said to be so, input by input, and the run goes on.
TEST(FeedDumpTest, AnInputWithNoLineThatDecodesIsReported) {
  const TempFile csv("icao,alt\n4CA2D1,3000\n\n");
  const TempFile blank("\n \n");
  const TempFile good(Doc("A") + "\n");
  Dumped d = Dump({csv.path(), blank.path(), good.path()});
  EXPECT_EQ(d.exit.code, 0);
  EXPECT_EQ(d.out, Out("A"));
  EXPECT_EQ(d.err,
            "feed-dump: " + csv.path() + ": no line decoded, 2 passed over\n");
}

TEST(FeedDumpTest, VersionIsOneLineOnStandardOutput) {
  Dumped v = Dump({"-version"});
  EXPECT_EQ(v.exit.code, 0);
  EXPECT_THAT(v.out,
              testing::MatchesRegex("feed-dump [0-9]+\\.[0-9]+\\.[0-9]+\n"));
  EXPECT_EQ(v.err, "");
}

// Output that cannot be written is a failure, not a quiet success: a full
// disk must not leave a truncated capture behind with status 0.
TEST(FeedDumpTest, AFailedWriteEndsTheRunWithStatusOne) {
  TempFile a(Doc("A") + "\n" + Doc("B") + "\n");
  std::unique_ptr<Subprocess> p = Subprocess::Start(
      {FP_BIN_DIR "/feed-dump", a.path()}, {.out = Sink::kFull});
  Subprocess::Exit exit = p->Wait(seconds(20));
  EXPECT_EQ(exit.code, 1);
  EXPECT_EQ(p->err(),
            "feed-dump: write standard output: no space left on device\n");
}

TEST(FeedDumpTest, UnfinishedLastLineOfEachFileIsDecoded) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"complete document", {Doc("A") + "\n" + Doc("B")}, Out("A") + Out("B")},
      {"alone in the file", {Doc("A")}, Out("A")},
      {"trimmed like any line", {"\xc2\xa0" + Doc("A") + " \r"}, Out("A")},
      {"cut inside the document",
       {Doc("A") + "\n" + Doc("B").substr(0, 15)},
       Out("A")},
      {"blank", {Doc("A") + "\n \t"}, Out("A")},
      // Were the files read as one stream, "AB" would be one bad line.
      {"one per file, never joined",
       {Doc("A"), Doc("B"), "\n" + Doc("C")},
       Out("A") + Out("B") + Out("C")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<TempFile>> files;
    std::vector<std::string> paths;
    for (const std::string& data : c.files) {
      files.push_back(std::make_unique<TempFile>(data));
      paths.push_back(files.back()->path());
    }
    Dumped r = Dump(paths);
    EXPECT_EQ(r.exit.code, 0);
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.err, "");
  }
}

TEST(FeedDumpTest, NumbersInTheirShortestForm) {
  // Lat as written, and as feed-dump writes it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"123456789012345683968", "123456789012345680000"},
      {"1e21", "1e+21"},
      {"0.000001", "0.000001"},
      {"0.0000001", "1e-7"},
      {"-0.0", "-0"},
      {"53.4213900000", "53.42139"},
  };
  std::string feed, want;
  for (const auto& [in, out] : cases) {
    feed += "{\"acList\":[{\"Lat\":" + in + "}]}\n";
    want += "{\"acList\":[" + Aircraft("", out) + "]}\n";
  }
  TempFile file(feed);
  Dumped r = Dump({file.path()});
  EXPECT_EQ(r.exit.code, 0);
  EXPECT_EQ(r.out, want);
}

// A parent that shares a non-blocking pipe (an event loop's) as standard
// output and reads it only after a pause: every line must still arrive, in
// order, from a file and from a pipe alike.
TEST(FeedDumpTest, NonBlockingOutputWithAPausedReaderLosesNothing) {
  constexpr int kLines = 1500;  // some 500 KB out, far more than a pipe holds
  std::string feed, want;
  for (int i = 0; i < kLines; ++i) {
    feed += Doc(std::to_string(i)) + "\n";
    want += Out(std::to_string(i));
  }
  TempFile file(feed);
  for (bool from_file : {true, false}) {
    SCOPED_TRACE(from_file ? "from a file" : "from a pipe");
    std::unique_ptr<Subprocess> p = Subprocess::Start(
        {FP_BIN_DIR "/feed-dump", from_file ? file.path() : "-"},
        {.out = Sink::kStalled, .out_nonblocking = true, .in_pipe = true});
    ASSERT_NE(p, nullptr);
    if (!from_file) {
      p->WriteStdin(feed);  // fits in the pipe: the child reads it all
    }
    p->CloseStdin();
    p->CollectFor(seconds(1));
    p->ResumeStdout();
    Subprocess::Exit exit = p->Wait(seconds(20));
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.code, 0);
    EXPECT_EQ(p->out().size(), want.size());
    EXPECT_TRUE(p->out() == want);
    EXPECT_EQ(p->err(), "");
  }
}

// A file, then a live input that stays silent: the file's output must not
// wait for the live input's first line.
TEST(FeedDumpTest, WritesWhatItHasBeforeWaitingForInput) {
  TempFile old(Doc("A") + "\n" + Doc("B") + "\n");
  std::unique_ptr<Subprocess> p = Subprocess::Start(
      {FP_BIN_DIR "/feed-dump", old.path(), "-"}, {.in_pipe = true});
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->WaitForStdout(Out("A") + Out("B"), seconds(10))) << p->out();
  // Each live line shows while the input stays open, and the last one
  // needs no newline.
  p->WriteStdin(Doc("C") + "\n");
  EXPECT_TRUE(p->WaitForStdout(Out("C"), seconds(10))) << p->out();
  p->WriteStdin(Doc("D") + "\n" + Doc("E"));
  EXPECT_TRUE(p->WaitForStdout(Out("D"), seconds(10))) << p->out();
  p->CloseStdin();
  Subprocess::Exit exit = p->Wait(seconds(20));
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 0);
  EXPECT_EQ(p->out(), Out("A") + Out("B") + Out("C") + Out("D") + Out("E"));
  EXPECT_EQ(p->err(), "");
}

// A file of the repository's, whole.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// testdata/a.jsonl and b.jsonl, and each compressed by its format's tool as
// captures are kept (gzip -9n, xz, bzip2, zstd: a.jsonl.gz ...).
std::string Fixture(const std::string& name) {
  return Slurp(FP_SOURCE_DIR "/cmd/feed-dump/testdata/" + name);
}

struct Format {
  feedprobe::Compression c;
  const char* suffix;
};
constexpr Format kFormats[] = {{feedprobe::Compression::kGzip, ".gz"},
                               {feedprobe::Compression::kXz, ".xz"},
                               {feedprobe::Compression::kBzip2, ".bz2"},
                               {feedprobe::Compression::kZstd, ".zst"}};

// A capture kept compressed, two members (streams, frames) one after the
// other as `cat a.gz b.gz` makes them, dumps as the plain capture does, from
// a file and from standard input; one cut short ends with status 1 after
// the messages before the cut, naming the input and the format.
TEST(FeedDumpTest, CompressedCapturesDumpAsThePlainOne) {
  TempFile plain(Fixture("a.jsonl") + Fixture("b.jsonl"));
  const Dumped want = Dump({plain.path()});
  ASSERT_EQ(want.exit.code, 0);
  // Two messages of a.jsonl, two of b.jsonl.
  ASSERT_EQ(std::count(want.out.begin(), want.out.end(), '\n'), 4) << want.out;
  const std::string of_a = want.out.substr(0, want.out.find("{\"acList\":[]}"));
  for (const Format& f : kFormats) {
    const std::string name(feedprobe::CompressionName(f.c));
    SCOPED_TRACE(name);
    const std::string a = Fixture(std::string("a.jsonl") + f.suffix);
    const std::string b = Fixture(std::string("b.jsonl") + f.suffix);
    TempFile both(a + b);
    if (!feedprobe::CompressionSupported(f.c)) {
      // A build without the format's library says so.
      Dumped r = Dump({both.path()});
      EXPECT_EQ(r.exit.code, 1);
      EXPECT_EQ(r.err, "feed-dump: read " + both.path() + ": " + name +
                           ": this build of libfeedprobe cannot read " + name +
                           " captures\n");
      continue;
    }
    Dumped file = Dump({both.path()});
    EXPECT_EQ(file.exit.code, 0);
    EXPECT_EQ(file.err, "");
    EXPECT_EQ(file.out, want.out);

    std::unique_ptr<Subprocess> p =
        Subprocess::Start({FP_BIN_DIR "/feed-dump"}, {.in_pipe = true});
    ASSERT_NE(p, nullptr);
    // A whole member shows while the input stays open.
    p->WriteStdin(a);
    EXPECT_TRUE(p->WaitForStdout(of_a, seconds(10))) << p->out();
    p->WriteStdin(b);
    p->CloseStdin();
    Subprocess::Exit exit = p->Wait(seconds(20));
    EXPECT_EQ(exit.code, 0);
    EXPECT_EQ(p->out(), want.out);
    EXPECT_EQ(p->err(), "");

    TempFile cut(a + b.substr(0, b.size() / 2));
    Dumped r = Dump({cut.path()});
    EXPECT_EQ(r.exit.code, 1);
    // b's lines before the cut may show too.
    EXPECT_TRUE(r.out.starts_with(of_a) && want.out.starts_with(r.out))
        << r.out;
    EXPECT_EQ(r.err, "feed-dump: read " + cut.path() + ": " + name +
                         ": unexpected end of data\n");
  }
}

// Whether a field of the record's table holds text, a flag or a number.
enum class Holds { kText, kFlag, kNumber };
template <typename T>
constexpr Holds HoldsOf() {
  if constexpr (std::is_same_v<T, std::string>) return Holds::kText;
  if constexpr (std::is_same_v<T, bool>) return Holds::kFlag;
  return Holds::kNumber;
}
Holds HoldsOf(feedprobe::vrs::VRSAircraft::Field f) {
  using feedprobe::vrs::VRSAircraft;
  constexpr Holds kHolds[] = {
#define FP_FIELD_HOLDS(type, name, doc) HoldsOf<type>(),
      FEEDPROBE_VRS_AIRCRAFT_FIELDS(FP_FIELD_HOLDS)
#undef FP_FIELD_HOLDS
  };
  return kHolds[f];
}

// A capture of changed values, as a feed sends them: a first line with
// every field of each aircraft, then lines that each send, for some of the
// aircraft, only a random subset of the fields with new values (sometimes
// zero), null for some of the others and members no field takes; keys in
// another order and case now and then.
std::vector<std::string> ChangedValuesCapture(uint32_t seed) {
  using feedprobe::vrs::VRSAircraft;
  std::mt19937 rng(seed);
  const auto pick = [&](uint32_t n) {
    return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng);
  };
  const auto value = [&](VRSAircraft::Field f) -> std::string {
    const bool zero = pick(6) == 0;
    switch (f) {
      case VRSAircraft::kLat:
      case VRSAircraft::kLong:
      case VRSAircraft::kSpd:
      case VRSAircraft::kTrak:
        return zero ? "0"
                    : std::to_string(pick(36000)) + "." +
                          std::to_string(pick(1000)) + "e-2";
      case VRSAircraft::kAlt:
      case VRSAircraft::kGAlt:
      case VRSAircraft::kVsi:
      case VRSAircraft::kTAlt:
      case VRSAircraft::kPosTime:
        return zero ? "0"
                    : std::to_string(static_cast<int>(pick(80000)) - 2000);
      case VRSAircraft::kGnd:
      case VRSAircraft::kMlat:
      case VRSAircraft::kTisb:
      case VRSAircraft::kSat:
        return pick(2) == 0 ? "true" : "false";
      default:  // the texts, and any other field by what it holds
        switch (HoldsOf(f)) {
          case Holds::kFlag:
            return pick(2) == 0 ? "true" : "false";
          case Holds::kNumber:
            return zero ? "0" : std::to_string(pick(1000));
          case Holds::kText:
            break;
        }
        return zero ? "\"\"" : "\"T\\u00e9" + std::to_string(pick(999)) + "\"";
    }
  };
  const auto key = [&](VRSAircraft::Field f) {
    std::string k(VRSAircraft::FieldKey(f));
    if (pick(8) == 0) {
      for (char& c : k) c = static_cast<char>(c ^ 0x20);  // case swapped
    }
    return "\"" + k + "\":";
  };
  constexpr int kAircraft = 12;
  std::vector<std::string> lines;
  for (int line = 0; line < 60; ++line) {
    std::string text = "{\"acList\":[";
    for (int a = 0; a < kAircraft; ++a) {
      if (line > 0 && pick(3) == 0) continue;  // nothing changed
      std::vector<std::string> members = {"\"Icao\":\"" +
                                          std::to_string(100000 + a) + "\""};
      for (size_t i = 1; i < VRSAircraft::kFieldCount; ++i) {
        const auto f = static_cast<VRSAircraft::Field>(i);
        const uint32_t r = line == 0 ? 0 : pick(8);
        if (r < 2) members.push_back(key(f) + value(f));
        if (r == 2) members.push_back(key(f) + "null");
      }
      if (pick(2) == 0) members.push_back("\"Id\":" + std::to_string(a));
      std::shuffle(members.begin() + 1, members.end(), rng);
      text += text.back() == '[' ? "{" : ",{";
      for (size_t m = 0; m < members.size(); ++m) {
        text += (m == 0 ? "" : ",") + members[m];
      }
      text += "}";
    }
    lines.push_back(text + "]}");
  }
  return lines;
}

TEST(FeedDumpTest, SetOnlyWritesACaptureOfChangedValuesAsItCame) {
  const std::vector<std::string> capture = ChangedValuesCapture(20270104);
  std::string text;
  for (const std::string& line : capture) text += line + "\n";
  TempFile feed(text);
  Dumped r = Dump({"-set-only", feed.path()});
  EXPECT_EQ(r.exit.code, 0);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  ASSERT_EQ(out.size(), capture.size());
  size_t set = 0;
  for (size_t i = 0; i < capture.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i) + ": " + capture[i]);
    feedprobe::vrs::VRSMessage want, got;
    ASSERT_TRUE(feedprobe::vrs::DecodeMessage(capture[i], &want).ok());
    ASSERT_TRUE(feedprobe::vrs::DecodeMessage(out[i], &got).ok()) << out[i];
    EXPECT_EQ(got, want) << out[i];
    ASSERT_EQ(got.AcList.size(), want.AcList.size());
    for (size_t a = 0; a < want.AcList.size(); ++a) {
      EXPECT_EQ(got.AcList[a].set_fields, want.AcList[a].set_fields)
          << "aircraft " << a << ": " << out[i];
      set += want.AcList[a].set_fields.size();
    }
    // Its own normal form: what the library writes of what it read.
    std::string normal;
    feedprobe::vrs::AppendJSON(&normal, want, {.set_only = true});
    EXPECT_EQ(out[i], normal);
  }
  // Lines after the first set some fields, not all.
  EXPECT_GT(set, 12 * 22u);
  EXPECT_LT(set, capture.size() * 12 * 22u / 2);

  // Without the flag, all 22 keys of every aircraft as ever.
  Dumped every = Dump({feed.path()});
  std::istringstream every_lines(every.out);
  size_t n = 0;
  for (std::string line; std::getline(every_lines, line); ++n) {
    feedprobe::vrs::VRSMessage m;
    ASSERT_TRUE(feedprobe::vrs::DecodeMessage(line, &m).ok()) << line;
    for (const feedprobe::vrs::VRSAircraft& a : m.AcList) {
      EXPECT_EQ(a.set_fields, feedprobe::vrs::VRSAircraft::FieldSet::All())
          << line;
    }
  }
  EXPECT_EQ(n, capture.size());
}

}  // namespace
