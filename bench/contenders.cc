#include "bench/contenders.h"

#include <memory>
#include <string_view>
#include <vector>

#include "feedprobe/vrs/decode.h"
#include "src/vrs/decode_targets.h"
#include "src/vrs/guesses.h"

#if FP_BENCH_LIBRARY_CONTENDERS
#include "bench/library_contenders.h"
#endif

namespace feedprobe::bench {
namespace {

// As feed-probe's parser decodes: with hints kept from line to line.
class Ours final : public Contender {
 public:
  std::string_view name() const override { return "ours"; }
  bool Decode(std::string_view line, feedprobe::vrs::VRSMessage* msg) override {
    return feedprobe::vrs::DecodeMessage(line, msg, {}, &hints_).ok();
  }

 private:
  feedprobe::vrs::DecodeHints hints_;
};

// Ours with the members of aircraft on one path (src/vrs/guesses.h):
// "loop", the member loop with its guesses, as before the batched path;
// "batched", the batched path for every aircraft, without guessing;
// "credit", the batched path once the guess credit of a line is spent.
class OursOnPath final : public Contender {
 public:
  OursOnPath(std::string_view name, feedprobe::vrs::MemberPath path)
      : name_(name), path_(path) {}
  std::string_view name() const override { return name_; }
  bool Decode(std::string_view line, feedprobe::vrs::VRSMessage* msg) override {
    return feedprobe::vrs::DecodeMessageWith(
               feedprobe::vrs::ChosenDecodeTarget(), line, msg, {}, &hints_,
               path_)
        .ok();
  }

 private:
  std::string_view name_;
  feedprobe::vrs::MemberPath path_;
  feedprobe::vrs::DecodeHints hints_;
};

}  // namespace

std::vector<std::unique_ptr<Contender>> MakeContenders() {
  std::vector<std::unique_ptr<Contender>> c;
  c.push_back(std::make_unique<Ours>());
  c.push_back(std::make_unique<OursOnPath>(
      "loop", feedprobe::vrs::MemberPath::kMemberLoop));
  c.push_back(std::make_unique<OursOnPath>(
      "batched", feedprobe::vrs::MemberPath::kBatched));
  c.push_back(std::make_unique<OursOnPath>(
      "credit", feedprobe::vrs::MemberPath::kByCredit));
#if FP_BENCH_LIBRARY_CONTENDERS
  AddLibraryContenders(&c);
#endif
  return c;
}

}  // namespace feedprobe::bench
