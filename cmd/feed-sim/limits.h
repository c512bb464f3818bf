// The most aircraft feed-sim puts in one document.
//
// Sized so that feed-probe shows every document: the longest line the
// traffic model can write with this many aircraft and its extra keys
// (sim::GenerateWidest, some 1,020 bytes an entry) takes about 61 MB, some
// 9% under feed-probe's 64 MiB line cap, and decodes to about 34 MB, half of
// its 64 MiB per-message budget (support/limits/limits.h). feed_sim_test
// builds that line and checks both.
#ifndef FEEDPROBE_CMD_FEED_SIM_LIMITS_H_
#define FEEDPROBE_CMD_FEED_SIM_LIMITS_H_

#include <cstdint>

namespace feed_sim {

inline constexpr int64_t kMaxAircraft = 60000;

}  // namespace feed_sim

#endif  // FEEDPROBE_CMD_FEED_SIM_LIMITS_H_
