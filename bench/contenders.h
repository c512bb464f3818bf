// The decoders that BM_Decode compares: each turns one feed line into a
// feedprobe::vrs::VRSMessage (all 22 aircraft fields), so that they do the same
// work and their results can be compared field by field.
//
//   ours      feedprobe::vrs::DecodeMessage: every decoding rule of the feed;
//   with
//             DecodeHints kept from line to line, as the parser keeps them.
//   dom       simdjson DOM: parse into a tree, then fill.
//   ondemand  simdjson On-Demand: iterate the fields of each object, fill
//             the known ones; skipped values are not fully validated.
//   nlohmann  nlohmann::json: parse into a tree (std::map objects), fill.
//
// Key matching is the same for the three others: exact or ASCII
// case-insensitive against the 22 names and "acList" (ours also folds
// U+212A and U+017F). Every contender takes members in its tree's order
// (document order, except nlohmann's map, which sorts keys), applies null
// as "unchanged" (and not set: each marks the fields a value other than
// null set), decodes a second "acList" over the first and takes
// integers only without fraction or exponent. None of the others repairs
// invalid UTF-8 (they fail the line) and their nesting limits differ
// (simdjson: 1024; nlohmann: none).
//
// Every contender decodes over what the message held as ours does: the
// entries it had serve again, their texts keeping their capacity.
//
// The three others are built only when simdjson and nlohmann::json are both
// found (bench/CMakeLists.txt); without them ours is the only contender.
//
// A Contender is not thread-safe; Decode may keep parser buffers between
// calls. The line must be followed in memory by kPadding readable bytes
// (simdjson reads ahead); the lines of a Corpus are.
#ifndef FEEDPROBE_BENCH_CONTENDERS_H_
#define FEEDPROBE_BENCH_CONTENDERS_H_

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "bench/corpus.h"
#include "feedprobe/vrs/message.h"

namespace feedprobe::bench {

inline constexpr size_t kPadding = kTextPadding;

class Contender {
 public:
  virtual ~Contender() = default;
  virtual std::string_view name() const = 0;
  // Decodes line into *msg, replacing what it held; false if the line does
  // not decode (then *msg is unspecified).
  virtual bool Decode(std::string_view line,
                      feedprobe::vrs::VRSMessage* msg) = 0;
};

// ours, loop, batched and credit (ours on one member path, as named in
// contenders.cc), then (when built with them) dom, ondemand, nlohmann, in
// that order.
std::vector<std::unique_ptr<Contender>> MakeContenders();

}  // namespace feedprobe::bench

#endif  // FEEDPROBE_BENCH_CONTENDERS_H_
