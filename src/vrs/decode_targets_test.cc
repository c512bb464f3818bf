// Every decoder the machine runs (one per instruction set, chosen at run
// time), on each path of its member loop, decodes every input to the same
// message, or fails with the same text, as the baseline's member loop.
#include "src/vrs/decode_targets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "feedprobe/vrs/decode.h"
#include "feedprobe/vrs/encode.h"
#include "feedprobe/vrs/message.h"

namespace feedprobe::vrs {
namespace {

namespace fs = std::filesystem;

// The decode fuzzer's seeds and the JSON test suite's files, each as a
// document, as an unknown member's value and as an aircraft field's.
std::vector<std::string> Inputs() {
  std::vector<std::string> inputs;
  const fs::path root(FP_SOURCE_DIR);
  for (const fs::path& dir :
       {root / "fuzz" / "corpus" / "decode",
        root / "src" / "vrs" / "testdata" / "JSONTestSuite" / "test_parsing"}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      const std::string s = bytes.str();
      inputs.push_back(s);
      inputs.push_back(R"({"x":)" + s + "}");
      inputs.push_back(R"({"acList":[{"Icao":"A1","Alt":)" + s + R"(,"Call":)" +
                       s + "}]}");
    }
  }
  return inputs;
}

struct Outcome {
  std::string json;   // the decoded message, or empty
  std::string set;    // its fields set, as AppendJSON writes them
  std::string error;  // the failure's text, or empty

  bool operator==(const Outcome&) const = default;
};

// Decodes inputs in turn with target, fresh and with hints that every line
// teaches (as a parser decodes a feed), the members of aircraft on path.
std::vector<Outcome> DecodeAll(const DecodeTarget& target,
                               const std::vector<std::string>& inputs,
                               MemberPath path = MemberPath::kMemberLoop) {
  std::vector<Outcome> out;
  DecodeHints hints;
  VRSMessage reused;
  for (const std::string& text : inputs) {
    for (DecodeHints* h : {static_cast<DecodeHints*>(nullptr), &hints}) {
      Outcome o;
      const feedprobe::Error err =
          DecodeMessageWith(target, text, &reused, DecodeOptions(), h, path);
      if (!err.ok()) {
        o.error = std::string(err.message());
      } else {
        AppendJSON(&o.json, reused);
        AppendJSON(&o.set, reused, {.set_only = true});
      }
      out.push_back(std::move(o));
    }
  }
  return out;
}

TEST(DecodeTargetTest, EveryTargetDecodesAsTheBaseline) {
  const std::vector<std::string> inputs = Inputs();
  ASSERT_GT(inputs.size(), 300u) << "the seeds and the suite are missing";
  const DecodeTarget& baseline = DecodeTargets().back();
  ASSERT_TRUE(baseline.runs());
  const std::vector<Outcome> want = DecodeAll(baseline, inputs);
  for (const DecodeTarget& target : DecodeTargets()) {
    if (!target.runs()) continue;
    // Both paths of the member loop, the batched one alone and by credit.
    for (const MemberPath path : {MemberPath::kMemberLoop, MemberPath::kBatched,
                                  MemberPath::kByCredit}) {
      SCOPED_TRACE(::testing::Message()
                   << target.name << ", path " << static_cast<int>(path));
      const std::vector<Outcome> got = DecodeAll(target, inputs, path);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(::testing::PrintToString(inputs[i / 2]));
        EXPECT_EQ(got[i].json, want[i].json);
        EXPECT_EQ(got[i].set, want[i].set);
        EXPECT_EQ(got[i].error, want[i].error);
      }
    }
  }
}

// FEEDPROBE_DECODE_TARGET chooses among those that run (ctest runs the
// decoder's tests once more with the baseline so); otherwise the widest.
TEST(DecodeTargetTest, TheWidestThatRunsUnlessAnotherIsAsked) {
  const char* asked = std::getenv("FEEDPROBE_DECODE_TARGET");
  const std::string_view chosen = ChosenDecodeTarget().name;
  for (const DecodeTarget& target : DecodeTargets()) {
    if (asked != nullptr && target.name == asked && target.runs()) {
      EXPECT_EQ(chosen, target.name);
      return;
    }
  }
  for (const DecodeTarget& target : DecodeTargets()) {
    if (target.runs()) {
      EXPECT_EQ(chosen, target.name);
      return;
    }
  }
  ADD_FAILURE() << "no target runs";
}

// A name of no compiled decoder is a mistake of whoever set it: the
// process ends, naming the decoders it has, rather than measuring or
// testing another. Null, empty and the names compiled choose as above.
TEST(DecodeTargetDeathTest, AnUnknownNameEndsTheProcessNamingTheTargets) {
  const DecodeTarget& widest = ChooseDecodeTarget(nullptr);
  EXPECT_TRUE(widest.runs());
  EXPECT_EQ(ChooseDecodeTarget("").name, widest.name);
  std::string names;
  for (const DecodeTarget& target : DecodeTargets()) {
    SCOPED_TRACE(target.name);
    names.append(" ").append(target.name);
    const std::string name(target.name);
    EXPECT_EQ(ChooseDecodeTarget(name.c_str()).name,
              target.runs() ? target.name : widest.name);
  }
  EXPECT_DEATH((void)ChooseDecodeTarget("avx1024"),
               "FEEDPROBE_DECODE_TARGET=avx1024 names no decoder of this "
               "build; it has" +
                   names);
}

}  // namespace
}  // namespace feedprobe::vrs
