#include "cmd/feed-watch/sightings.h"

#include <algorithm>
#include <bit>
#include <optional>

#include "feedprobe/vrs/sky.h"

namespace feed_watch {
namespace {

using feedprobe::vrs::VRSAircraft;

// Where key's probe starts among size slots (a power of two): the top bits
// of a Fibonacci product, which every bit of the key moves.
size_t Home(uint32_t key, size_t size) {
  return static_cast<size_t>((uint64_t{key} * 0x9E3779B97F4A7C15u) >>
                             (64 - std::countr_zero(size)));
}

}  // namespace

void Sightings::Update(std::span<const VRSAircraft> aircraft, int64_t at_ns,
                       int64_t timeout_ns) {
  if (hints_.size() < aircraft.size()) hints_.resize(aircraft.size(), kNone);
  for (size_t j = 0; j < aircraft.size(); ++j) {
    const VRSAircraft& a = aircraft[j];
    const std::optional<uint32_t> key = feedprobe::vrs::SkyKey(a);
    if (!key) continue;
    uint32_t e = hints_[j];
    if (e >= entries_.size() || entries_[e].key != *key) {
      e = FindOrAdd(*key, at_ns, timeout_ns);
      hints_[j] = e;
      if (e == kNone) continue;  // full
    }
    Entry& entry = entries_[e];
    entry.seen = at_ns;
    const auto set = static_cast<uint8_t>(a.IsSet(VRSAircraft::kMlat) |
                                          a.IsSet(VRSAircraft::kTisb) << 1 |
                                          a.IsSet(VRSAircraft::kSat) << 2);
    const auto values = static_cast<uint8_t>(a.Mlat | a.Tisb << 1 | a.Sat << 2);
    entry.flags = static_cast<uint8_t>((entry.flags & ~set) | (values & set));
    if (a.IsSet(VRSAircraft::kLat) || a.IsSet(VRSAircraft::kLong)) {
      entry.positioned = at_ns;
    }
  }
}

uint32_t Sightings::FindOrAdd(uint32_t key, int64_t at_ns, int64_t timeout_ns) {
  const int64_t cutoff_ns = at_ns - timeout_ns;
  if (!index_.empty()) {
    const size_t mask = index_.size() - 1;
    for (size_t i = Home(key, index_.size()); index_[i] != kNone;
         i = (i + 1) & mask) {
      if (entries_[index_[i]].key == key) return index_[i];
    }
  }
  // Full, the expired entries are looked for an eighth of a time-out
  // apart at most, so that a flood of new addresses costs no pass per
  // address.
  const bool full = entries_.size() >= kMaxEntries;
  if (entries_.size() >= drop_at_ &&
      (!full || at_ns - dropped_ns_ >= timeout_ns / 8)) {
    dropped_ns_ = at_ns;
    // The entries of the line so far were all told of now, so they stay;
    // the hints of the places before may point elsewhere after this, which
    // costs them one lookup.
    std::erase_if(entries_,
                  [cutoff_ns](const Entry& e) { return e.seen <= cutoff_ns; });
    drop_at_ = std::clamp<size_t>(entries_.size() * 2, 64, kMaxEntries);
    Reindex();
  }
  if (entries_.size() >= kMaxEntries) return kNone;
  entries_.push_back(Entry{.key = key});
  const auto added = static_cast<uint32_t>(entries_.size() - 1);
  if (entries_.size() * 2 > index_.size()) {
    Reindex();
  } else {
    const size_t mask = index_.size() - 1;
    size_t i = Home(key, index_.size());
    while (index_[i] != kNone) i = (i + 1) & mask;
    index_[i] = added;
  }
  return added;
}

void Sightings::Reindex() {
  index_.assign(std::max<size_t>(64, std::bit_ceil(entries_.size() * 4)),
                kNone);
  const size_t mask = index_.size() - 1;
  for (size_t e = 0; e < entries_.size(); ++e) {
    size_t i = Home(entries_[e].key, index_.size());
    while (index_[i] != kNone) i = (i + 1) & mask;
    index_[i] = static_cast<uint32_t>(e);
  }
}

Sightings::Counts Sightings::Count(int64_t cutoff_ns) const {
  Counts c;
  for (const Entry& e : entries_) {
    if (e.seen <= cutoff_ns) continue;
    ++c.aircraft;
    if (e.positioned <= cutoff_ns) continue;
    ++c.positioned;
    // As GetPositionSource: MLAT before TIS-B before Satellite.
    const size_t source = (e.flags & 1) != 0   ? 1
                          : (e.flags & 2) != 0 ? 2
                          : (e.flags & 4) != 0 ? 3
                                               : 0;
    ++c.by_source[source];
  }
  return c;
}

void Sightings::AppendKeys(int64_t cutoff_ns, uint32_t tag,
                           std::vector<uint64_t>* out) const {
  for (const Entry& e : entries_) {
    if (e.seen > cutoff_ns) out->push_back(uint64_t{e.key} << 32 | tag);
  }
}

void Sightings::CountAlone(std::vector<uint64_t>* tagged,
                           std::span<uint64_t> alone) {
  // Sorted, a key's tags lie together; a key alone is a run of one (a
  // feed holds each key once).
  std::sort(tagged->begin(), tagged->end());
  const std::vector<uint64_t>& t = *tagged;
  for (size_t i = 0; i < t.size();) {
    size_t j = i + 1;
    while (j < t.size() && t[j] >> 32 == t[i] >> 32) ++j;
    const auto tag = static_cast<uint32_t>(t[i]);
    if (j == i + 1 && tag < alone.size()) ++alone[tag];
    i = j;
  }
}

}  // namespace feed_watch
