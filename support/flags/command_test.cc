#include "support/flags/command.h"

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/pipe.h"

namespace feedprobe::flags {
namespace {

using Status = ParseResult::Status;

constexpr char kUsage[] =
    "Usage of ./cmd:\n"
    "  -n int\n"
    "    \tcount (default 3)\n";

TEST(CommandLineTest, HelpAndFaultsReachTheUserAndGiveTheExitStatus) {
  const struct {
    std::vector<const char*> args;
    Status status;
    int exit_status;
    std::string written;
  } cases[] = {
      {{"./cmd", "-n", "5"}, Status::kOk, 0, ""},
      {{"./cmd", "-h"}, Status::kHelp, 0, std::string(kUsage) + "\nabout\n"},
      {{"./cmd", "-n", "x"},
       Status::kFault,
       2,
       "invalid value \"x\" for flag -n: parse error\n" + std::string(kUsage)},
      {{"./cmd", "-n", "5", "extra"},
       Status::kFault,
       2,
       "unexpected argument: extra\n" + std::string(kUsage)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    int64_t n = 0;
    FlagSet flags("./cmd");
    flags.Int("n", &n, 3, "count");
    testing::Pipe pipe;
    // The vector has no closing null pointer; that works because ParseArgv reads argv[1] to
    // argv[argc - 1] only.
    const ParseResult parsed = ParseCommandLine(
        &flags, static_cast<int>(c.args.size()), c.args.data(),
        {.about = "\nabout\n", .takes_arguments = false}, pipe.write_fd());
    EXPECT_EQ(parsed.status, c.status);
    EXPECT_EQ(parsed.ExitStatus(), c.exit_status);
    EXPECT_EQ(pipe.ReadAll(), c.written);
  }
}

TEST(CommandLineTest, FaultWritesTheMessageThenTheUsage) {
  int64_t n = 0;
  FlagSet flags("./cmd");
  flags.Int("n", &n, 3, "count");
  testing::Pipe pipe;
  EXPECT_EQ(Fault(flags, Invalid("n", "-1", "want 0 or more"), pipe.write_fd()),
            2);
  EXPECT_EQ(pipe.ReadAll(),
            "invalid value \"-1\" for flag -n: want 0 or more\n" +
                std::string(kUsage));
}

TEST(CommandLineTest, InvalidQuotesTheValueAsTheParserDoes) {
  // Control bytes, a direction override and a stray byte from the command
  // line must not reach the terminal raw.
  EXPECT_EQ(Invalid("feed", "a\x1b[31mRED\a\xe2\x80\xae\xff=h:1", "why"),
            "invalid value \"a\\x1b[31mRED\\a\\u202e\\xff=h:1\" for flag "
            "-feed: why");
}

TEST(StartupTest, FailureIsOneLineOnStandardErrorAndStatusOne) {
  testing::Pipe pipe;
  EXPECT_EQ(
      StartupFailure("cmd: listen tcp :1: refused", nullptr, pipe.write_fd()),
      1);
  EXPECT_EQ(pipe.ReadAll(), "cmd: listen tcp :1: refused\n");

  testing::Pipe logged;
  // The clock is fixed at 0. The call below leaves fd at its default, as the logger has its own
  // descriptor.
  const log::Logger log(logged.write_fd(), [] { return std::time_t{0}; });
  EXPECT_EQ(StartupFailure("cmd: no thread", &log), 1);
  // 35 bytes are expected, 20 for the stamp and 15 for the message; each sizeof counts the closing
  // NUL, hence the two subtractions.
  const std::string line = logged.ReadAll();
  // The log's time stamp, then the message.
  EXPECT_EQ(line.size(),
            sizeof "YYYY/MM/DD HH:MM:SS " - 1 + sizeof "cmd: no thread\n" - 1);
  EXPECT_TRUE(line.ends_with(" cmd: no thread\n")) << line;
}

struct TestOptions {
  int64_t n = 0;
};

// Keeps argc in n for RunTest to show. A first argument of "bad" gives status 2, another one gives
// 0, and none leaves exit_status unset.
ParsedOptions<TestOptions> ParseTest(int argc, char** argv) {
  ParsedOptions<TestOptions> p;
  p.options.n = argc;
  if (argc > 1) p.exit_status = std::string_view(argv[1]) == "bad" ? 2 : 0;
  return p;
}

int RunTest(const TestOptions& o) { return static_cast<int>(10 + o.n); }

TEST(StartupTest, MainRunsOnlyWhenTheOptionsSayNoExitStatus) {
  std::string cmd = "cmd", bad = "bad", help = "-h";
  char* just_cmd[] = {cmd.data(), nullptr};
  char* with_bad[] = {cmd.data(), bad.data(), nullptr};
  char* with_help[] = {cmd.data(), help.data(), nullptr};
  // One argument makes RunTest give 10 + 1 = 11. Two would make it 12, so the 2 and 0 below show
  // that it did not run.
  EXPECT_EQ(Main(1, just_cmd, ParseTest, RunTest), 11);
  EXPECT_EQ(Main(2, with_bad, ParseTest, RunTest), 2);
  EXPECT_EQ(Main(2, with_help, ParseTest, RunTest), 0);
}

}  // namespace
}  // namespace feedprobe::flags
