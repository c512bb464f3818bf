#include "support/flags/command.h"

#include <string>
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

}  // namespace
}  // namespace feedprobe::flags
