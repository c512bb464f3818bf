/*
 * Builds the list of decoders to compare, wrapping DecodeMessage as the first and appending the
 * library-based ones when FP_BENCH_LIBRARY_CONTENDERS is nonzero.
 */
#include "bench/contenders.h"

#include <memory>
#include <string_view>
#include <vector>

#include "feedprobe/vrs/decode.h"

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

}  // namespace

std::vector<std::unique_ptr<Contender>> MakeContenders() {
  std::vector<std::unique_ptr<Contender>> c;
  // Must stay at index 0: fp_bench takes contenders[0] for BM_DecodeFresh and as the base of
  // BM_Ratio.
  c.push_back(std::make_unique<Ours>());
#if FP_BENCH_LIBRARY_CONTENDERS
  AddLibraryContenders(&c);
#endif
  return c;
}

}  // namespace feedprobe::bench
