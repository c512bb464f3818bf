#include "feedprobe/vrs/sky.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "feedprobe/sync/mutex.h"
#include "feedprobe/sync/thread_annotations.h"
#include "src/vrs/fields.h"

namespace feedprobe::vrs {
namespace {

constexpr uint32_t kNone = 0xFFFFFFFF;
// No key has bits above kNonIcaoKey, so this one marks an empty slot.
constexpr uint32_t kEmptyKey = 0xFFFFFFFF;

Error OptionError(const std::string& what) {
  return Error::New("sky options: " + what,
                    std::make_error_code(std::errc::invalid_argument));
}

// take ? a : b by masks, which compilers keep free of branches (a ?: of
// values they turn into jumps).
template <typename T>
T Blend(bool take, T a, T b) {
  using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, uint8_t>;
  const auto mask = static_cast<Bits>(-static_cast<Bits>(take));
  return std::bit_cast<T>(static_cast<Bits>((std::bit_cast<Bits>(a) & mask) |
                                            (std::bit_cast<Bits>(b) & ~mask)));
}

// The longest text that a string keeps in its own buffer.
const size_t kShortText = std::string().capacity();

// A field the line set takes the line's value; the others keep theirs. The
// texts are assigned, so an entry's buffers are reused.
void MergeFields(const VRSAircraft& from, VRSAircraft* to) {
  // Icao always: the entry's key came from it, set or not (a record the
  // caller built may not mark it).
  VRSAircraft::FieldSet set = from.set_fields;
  set.insert(VRSAircraft::kIcao);
  // The numbers and flags are chosen without a branch: which fields a line
  // of changes sets is no pattern a predictor learns.
  ForEachField([&](auto i) {
    constexpr AircraftField f = kAircraftFields[i];
    const bool take = set.contains(static_cast<VRSAircraft::Field>(i()));
    if constexpr (f.kind == FieldKind::kText) {
      // A short text, in the string's own buffer, is compared first: a
      // line mostly repeats its aircraft's texts, and one left as it is
      // costs no write. A long one is copied: comparing it waits for its
      // buffers, out of cache in a large sky, where a copy goes on.
      const std::string& text = from.*f.text;
      std::string& mine = to->*f.text;
      if (take && (text.size() > kShortText || mine != text)) mine = text;
    } else if constexpr (f.kind == FieldKind::kFloat) {
      to->*f.real = Blend(take, from.*f.real, to->*f.real);
    } else if constexpr (f.kind == FieldKind::kInt) {
      to->*f.integer = Blend(take, from.*f.integer, to->*f.integer);
    } else {
      to->*f.flag = Blend(take, from.*f.flag, to->*f.flag);
    }
  });
  to->set_fields |= set;
}

// Each byte's value as a hexadecimal digit, or 0x10 for none.
constexpr std::array<uint8_t, 256> kHexDigit = [] {
  std::array<uint8_t, 256> t{};
  for (size_t c = 0; c < 256; ++c) {
    t[c] = c >= '0' && c <= '9'   ? static_cast<uint8_t>(c - '0')
           : c >= 'a' && c <= 'f' ? static_cast<uint8_t>(c - 'a' + 10)
           : c >= 'A' && c <= 'F' ? static_cast<uint8_t>(c - 'A' + 10)
                                  : uint8_t{0x10};
  }
  return t;
}();

// The slot where key's probe starts in a table of size slots (a power of
// two): Fibonacci hashing, the top bits of the product, which every bit of
// the key moves.
size_t Home(uint32_t key, size_t size) {
  return static_cast<size_t>((uint64_t{key} * 0x9E3779B97F4A7C15u) >>
                             (64 - std::countr_zero(size)));
}

// SkyKey(a), kEmptyKey for none.
uint32_t KeyOf(const VRSAircraft& a) { return SkyKey(a).value_or(kEmptyKey); }

// Asks for the cache lines of [p, p + size), size more than 0 (the last
// byte's line is one more when p is not at a line's start).
void PrefetchLines(const void* p, size_t size) {
  const auto* b = static_cast<const char*>(p);
  for (size_t off = 0; off < size; off += 64) __builtin_prefetch(b + off);
  __builtin_prefetch(b + size - 1);
}

// Asks for the first line of each of a's texts that lies apart from it.
void PrefetchLongTexts(const VRSAircraft& a) {
  ForEachText(a, [](const std::string& s) {
    if (s.size() >= sizeof(std::string) / 2) __builtin_prefetch(s.data());
  });
}

}  // namespace

std::optional<uint32_t> SkyKey(const VRSAircraft& a) {
  std::string_view s = a.Icao;
  uint32_t key = 0;
  if (!s.empty() && s.front() == '~') {
    s.remove_prefix(1);
    key = kNonIcaoKey;
  }
  if (s.empty()) return std::nullopt;
  // A table, not comparisons: digits and letters come in no order that a
  // predictor learns. Once over 24 bits a value stays over (unsigned, it
  // may wrap after, but ok is false by then).
  uint32_t value = 0;
  bool ok = true;
  for (char c : s) {
    const uint8_t digit = kHexDigit[static_cast<unsigned char>(c)];
    ok &= digit < 16;
    value = value << 4 | (digit & 0xFu);
    ok &= value <= 0xFFFFFF;
  }
  if (!ok) return std::nullopt;
  return key | value;
}

Error CheckSkyOptions(const SkyOptions& opts) {
  if (opts.timeout <= SkyTime::zero()) {
    return OptionError("timeout must be more than 0, not " +
                       std::to_string(opts.timeout.count()) + "ns");
  }
  if (opts.max_aircraft < 1 || opts.max_aircraft > Sky::kMaxAircraft) {
    return OptionError("max_aircraft must be between 1 and " +
                       std::to_string(Sky::kMaxAircraft) + ", not " +
                       std::to_string(opts.max_aircraft));
  }
  return Error();
}

struct Sky::Impl {
  struct Entry {
    SkyAircraft a;
    // Links of the order of updates while live; next links the free list
    // while free.
    uint32_t prev = kNone;
    uint32_t next = kNone;
    bool live = false;
  };
  struct Slot {
    uint32_t key = kEmptyKey;
    uint32_t index = kNone;
  };

  explicit Impl(SkyOptions opts)
      : opts(opts), free_(kNone), oldest_(kNone), newest_(kNone) {}

  void Update(const VRSMessage& msg, SkyTime at, FeedId feed) FP_EXCLUDES(mu_);
  void UpdateAircraft(const VRSAircraft& a, SkyTime at, FeedId feed)
      FP_EXCLUDES(mu_);
  void Expire(SkyTime now) FP_EXCLUDES(mu_);
  size_t size() const FP_EXCLUDES(mu_);
  void Counts(SkyCounts* out) const FP_EXCLUDES(mu_);
  FeedCounts CountsOf(FeedId feed) const FP_EXCLUDES(mu_);
  SkyTime Snapshot(std::vector<SkyAircraft>* out) const FP_EXCLUDES(mu_);
  bool Find(uint32_t key, SkyAircraft* out) const FP_EXCLUDES(mu_);
  SkyTime now() const FP_EXCLUDES(mu_);
  SkyStats stats() const FP_EXCLUDES(mu_);

  void AdvanceTo(SkyTime at) FP_REQUIRES(mu_);
  // Merges a under key (KeyOf(a); kEmptyKey counts it invalid).
  void MergeLocked(const VRSAircraft& a, uint32_t key, FeedId feed)
      FP_REQUIRES(mu_);
  void DropOldest() FP_REQUIRES(mu_);
  uint32_t FindIndex(uint32_t key) const FP_REQUIRES(mu_);
  uint32_t Insert(uint32_t key) FP_REQUIRES(mu_);
  void Remove(uint32_t index) FP_REQUIRES(mu_);
  void Grow() FP_REQUIRES(mu_);
  void Unlink(uint32_t index) FP_REQUIRES(mu_);
  void LinkNewest(uint32_t index) FP_REQUIRES(mu_);
  SkyTime Cutoff() const FP_REQUIRES(mu_);
  // Leaves out of a copied entry the feeds past the time-out at cutoff.
  static void DropStaleFeeds(SkyTime cutoff, SkyAircraft* a);

  const SkyOptions opts;
  mutable sync::Mutex mu_;
  SkyTime now_ FP_GUARDED_BY(mu_) = SkyTime::min();
  // The entries, live or free; their storage only grows, and a freed
  // entry's texts keep their capacity for the next aircraft.
  std::vector<Entry> entries_ FP_GUARDED_BY(mu_);
  uint32_t free_ FP_GUARDED_BY(mu_);  // the first free entry, or kNone
  size_t live_ FP_GUARDED_BY(mu_) = 0;
  // The live entries from the least to the most recently updated.
  uint32_t oldest_ FP_GUARDED_BY(mu_);
  uint32_t newest_ FP_GUARDED_BY(mu_);
  // Open addressing, linear probing, a power of two of slots.
  std::vector<Slot> table_ FP_GUARDED_BY(mu_);
  SkyStats stats_ FP_GUARDED_BY(mu_);
};

Sky::Sky(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Sky::~Sky() = default;

Result<std::unique_ptr<Sky>> Sky::Create(SkyOptions opts) {
  if (Error err = CheckSkyOptions(opts); !err.ok()) return {nullptr, err};
  return {std::unique_ptr<Sky>(new Sky(std::make_unique<Impl>(opts))), Error()};
}

void Sky::Update(const VRSMessage& msg, SkyTime at, FeedId feed) {
  impl_->Update(msg, at, feed);
}
void Sky::UpdateAircraft(const VRSAircraft& a, SkyTime at, FeedId feed) {
  impl_->UpdateAircraft(a, at, feed);
}
void Sky::Expire(SkyTime now) { impl_->Expire(now); }
size_t Sky::size() const { return impl_->size(); }
void Sky::Counts(SkyCounts* out) const { impl_->Counts(out); }
FeedCounts Sky::CountsOf(FeedId feed) const { return impl_->CountsOf(feed); }
SkyTime Sky::Snapshot(std::vector<SkyAircraft>* out) const {
  return impl_->Snapshot(out);
}
bool Sky::Find(uint32_t key, SkyAircraft* out) const {
  return impl_->Find(key, out);
}
SkyTime Sky::now() const { return impl_->now(); }
SkyStats Sky::stats() const { return impl_->stats(); }
const SkyOptions& Sky::options() const { return impl_->opts; }

void Sky::Impl::Update(const VRSMessage& msg, SkyTime at, FeedId feed) {
  sync::MutexLock lock(&mu_);
  AdvanceTo(at);
  const std::vector<VRSAircraft>& list = msg.AcList;
  const size_t n = list.size();
  // A sky that fits in a core's caches has no misses to hide but those of
  // the line's own records, which the hardware streams in order.
  if (live_ * sizeof(Entry) < (size_t{4} << 20)) {
    for (const VRSAircraft& a : list) MergeLocked(a, KeyOf(a), feed);
    return;
  }
  // In a sky larger than the caches, each aircraft costs misses one after
  // the other: its record (decoded on another core, or long ago), its
  // table slot, its entry, and the texts of both past a string's own
  // buffer. Asked for in stages ahead of the merge, the misses of a
  // message overlap instead. Furthest ahead the record; then, from the
  // record by then fetched, its key (kept for the merge), its slot and its
  // long texts; then, through the slot, the entry; last the entry's long
  // texts. Only hints: what a merge in between moves or frees is read,
  // never written, and a prefetch does not fault.
  constexpr size_t kRecordAhead = 24;
  constexpr size_t kSlotAhead = 16;
  constexpr size_t kEntryAhead = 12;
  constexpr size_t kEntryTextsAhead = 6;
  constexpr size_t kKept = 32;  // a power of two above kSlotAhead
  static_assert(kKept > kSlotAhead && (kKept & (kKept - 1)) == 0);
  std::array<uint32_t, kKept> keys;
  std::array<uint32_t, kKept> indexes;
  // The members, which merges may grow (lambdas seem not to hold the lock).
  const std::vector<Slot>* const table_ptr = &table_;
  const std::vector<Entry>* const entries_ptr = &entries_;
  const auto prefetch_record = [&](size_t i) {
    PrefetchLines(&list[i], sizeof(VRSAircraft));
  };
  const auto prefetch_slot = [&](size_t i) {
    const std::vector<Slot>& table = *table_ptr;
    const uint32_t key = KeyOf(list[i]);
    keys[i % kKept] = key;
    if (key != kEmptyKey && !table.empty()) {
      __builtin_prefetch(&table[Home(key, table.size())]);
    }
    PrefetchLongTexts(list[i]);
  };
  const auto prefetch_entry = [&](size_t i) {
    const std::vector<Slot>& table = *table_ptr;
    const uint32_t key = keys[i % kKept];
    indexes[i % kKept] = kNone;
    if (key == kEmptyKey || table.empty()) return;
    const size_t mask = table.size() - 1;
    size_t k = Home(key, table.size());
    // A few slots: a longer probe is rare, and only costs its miss.
    for (int probes = 0; probes < 4; ++probes, k = (k + 1) & mask) {
      const Slot& slot = table[k];
      if (slot.key == kEmptyKey) return;
      if (slot.key != key) continue;
      PrefetchLines(&(*entries_ptr)[slot.index], sizeof(Entry));
      indexes[i % kKept] = slot.index;
      return;
    }
  };
  const auto prefetch_entry_texts = [&](size_t i) {
    const uint32_t index = indexes[i % kKept];
    const std::vector<Entry>& entries = *entries_ptr;
    // An index since dropped is still an entry; kNone, for none, is not.
    if (index < entries.size()) PrefetchLongTexts(entries[index].a.aircraft);
  };
  for (size_t i = 0; i < n && i < kRecordAhead; ++i) prefetch_record(i);
  for (size_t i = 0; i < n && i < kSlotAhead; ++i) prefetch_slot(i);
  for (size_t i = 0; i < n && i < kEntryAhead; ++i) prefetch_entry(i);
  for (size_t i = 0; i < n && i < kEntryTextsAhead; ++i) {
    prefetch_entry_texts(i);
  }
  for (size_t i = 0; i < n; ++i) {
    if (i + kRecordAhead < n) prefetch_record(i + kRecordAhead);
    if (i + kSlotAhead < n) prefetch_slot(i + kSlotAhead);
    if (i + kEntryAhead < n) prefetch_entry(i + kEntryAhead);
    if (i + kEntryTextsAhead < n) prefetch_entry_texts(i + kEntryTextsAhead);
    MergeLocked(list[i], keys[i % kKept], feed);
  }
}

void Sky::Impl::UpdateAircraft(const VRSAircraft& a, SkyTime at, FeedId feed) {
  sync::MutexLock lock(&mu_);
  AdvanceTo(at);
  MergeLocked(a, KeyOf(a), feed);
}

void Sky::Impl::Expire(SkyTime now) {
  sync::MutexLock lock(&mu_);
  AdvanceTo(now);
}

SkyTime Sky::Impl::Cutoff() const {
  // now_ - timeout, saturated: times at or before it are past the time-out.
  if (now_ < SkyTime::min() + opts.timeout) return SkyTime::min();
  return now_ - opts.timeout;
}

void Sky::Impl::AdvanceTo(SkyTime at) {
  now_ = std::max(now_, at);
  const SkyTime cutoff = Cutoff();
  // The list is in the order of updates, and so of their times, which
  // never go back.
  while (oldest_ != kNone && entries_[oldest_].a.updated <= cutoff) {
    Remove(oldest_);
    ++stats_.expired;
  }
}

void Sky::Impl::MergeLocked(const VRSAircraft& a, uint32_t key, FeedId feed) {
  if (key == kEmptyKey) {
    ++stats_.invalid_addresses;
    return;
  }
  ++stats_.aircraft_updates;
  uint32_t index = FindIndex(key);
  if (index == kNone) {
    if (live_ >= opts.max_aircraft) {
      DropOldest();
      ++stats_.evicted;
    }
    index = Insert(key);
  } else {
    Unlink(index);
  }
  LinkNewest(index);

  SkyAircraft& e = entries_[index].a;
  MergeFields(a, &e.aircraft);
  e.updated = now_;
  const bool positioned =
      a.IsSet(VRSAircraft::kLat) || a.IsSet(VRSAircraft::kLong);
  if (positioned) {
    e.positioned = now_;
    const size_t last =
        (e.trail_next_ + SkyAircraft::kTrailSize - 1) % SkyAircraft::kTrailSize;
    if (e.trail_count_ == 0 || e.trail_[last].Lat != e.aircraft.Lat ||
        e.trail_[last].Long != e.aircraft.Long) {
      e.trail_[e.trail_next_] = {e.aircraft.Lat, e.aircraft.Long, now_};
      e.trail_next_ =
          static_cast<uint8_t>((e.trail_next_ + 1) % SkyAircraft::kTrailSize);
      if (e.trail_count_ < SkyAircraft::kTrailSize) ++e.trail_count_;
    }
  }

  // This feed's slot; else a free one; else the least recently seen, which
  // counts as reused while it is within the time-out.
  SkyFeedSight* sight = nullptr;
  SkyFeedSight* stalest = nullptr;
  for (size_t i = 0; i < e.feed_count_; ++i) {
    SkyFeedSight& s = e.feeds_[i];
    if (s.feed == feed) {
      sight = &s;
      break;
    }
    if (stalest == nullptr || s.seen < stalest->seen) stalest = &s;
  }
  if (sight == nullptr) {
    if (e.feed_count_ < SkyAircraft::kMaxFeedsPerAircraft) {
      sight = &e.feeds_[e.feed_count_++];
    } else {
      sight = stalest;
      if (sight->seen > Cutoff()) ++stats_.feed_slots_reused;
    }
    *sight =
        SkyFeedSight{.seen = now_, .positioned = SkyTime::min(), .feed = feed};
  }
  sight->seen = now_;
  if (positioned) sight->positioned = now_;
}

void Sky::Impl::DropOldest() { Remove(oldest_); }

uint32_t Sky::Impl::FindIndex(uint32_t key) const {
  if (table_.empty()) return kNone;
  const size_t mask = table_.size() - 1;
  for (size_t i = Home(key, table_.size());; i = (i + 1) & mask) {
    const Slot& s = table_[i];
    if (s.key == key) return s.index;
    if (s.key == kEmptyKey) return kNone;
  }
}

void Sky::Impl::Grow() {
  std::vector<Slot> old = std::move(table_);
  table_.assign(std::max<size_t>(64, old.size() * 2), Slot{});
  const size_t mask = table_.size() - 1;
  for (const Slot& s : old) {
    if (s.key == kEmptyKey) continue;
    size_t i = Home(s.key, table_.size());
    while (table_[i].key != kEmptyKey) i = (i + 1) & mask;
    table_[i] = s;
  }
}

uint32_t Sky::Impl::Insert(uint32_t key) {
  // At most half full, so that probes stay short.
  if ((live_ + 1) * 2 > table_.size()) Grow();
  uint32_t index = free_;
  if (index != kNone) {
    free_ = entries_[index].next;
  } else {
    index = static_cast<uint32_t>(entries_.size());
    entries_.emplace_back();
  }
  Entry& entry = entries_[index];
  entry.live = true;
  SkyAircraft& e = entry.a;
  e.key = key;
  ResetAircraft(&e.aircraft);  // the texts keep their buffers
  e.positioned = SkyTime::min();
  e.trail_next_ = e.trail_count_ = e.feed_count_ = 0;

  const size_t mask = table_.size() - 1;
  size_t i = Home(key, table_.size());
  while (table_[i].key != kEmptyKey) i = (i + 1) & mask;
  table_[i] = {key, index};
  ++live_;
  return index;
}

void Sky::Impl::Remove(uint32_t index) {
  const size_t mask = table_.size() - 1;
  const size_t size = table_.size();
  const auto home = [size](uint32_t key) { return Home(key, size); };
  size_t i = home(entries_[index].a.key);
  while (table_[i].index != index) i = (i + 1) & mask;
  // Backward-shift deletion: the slots after the hole that may fill it move
  // up, so that no probe meets a gap before its key.
  for (size_t j = (i + 1) & mask; table_[j].key != kEmptyKey;
       j = (j + 1) & mask) {
    const size_t h = home(table_[j].key);
    // Whether h lies cyclically in (i, j]: then the slot stays.
    const bool stays = i <= j ? (i < h && h <= j) : (i < h || h <= j);
    if (stays) continue;
    table_[i] = table_[j];
    i = j;
  }
  table_[i] = Slot{};

  Unlink(index);
  Entry& entry = entries_[index];
  entry.live = false;
  entry.next = free_;
  free_ = index;
  --live_;
}

void Sky::Impl::Unlink(uint32_t index) {
  Entry& e = entries_[index];
  (e.prev == kNone ? oldest_ : entries_[e.prev].next) = e.next;
  (e.next == kNone ? newest_ : entries_[e.next].prev) = e.prev;
  e.prev = e.next = kNone;
}

void Sky::Impl::LinkNewest(uint32_t index) {
  Entry& e = entries_[index];
  e.prev = newest_;
  e.next = kNone;
  (newest_ == kNone ? oldest_ : entries_[newest_].next) = index;
  newest_ = index;
}

size_t Sky::Impl::size() const {
  sync::MutexLock lock(&mu_);
  return live_;
}

void Sky::Impl::Counts(SkyCounts* out) const {
  sync::MutexLock lock(&mu_);
  out->at = now_;
  out->aircraft = live_;
  out->positioned = 0;
  out->feeds.clear();  // its capacity kept
  const SkyTime cutoff = Cutoff();
  for (const Entry& entry : entries_) {
    if (!entry.live) continue;
    const SkyAircraft& e = entry.a;
    out->positioned += e.positioned > cutoff;
    size_t seen = 0;
    FeedId only = 0;
    for (size_t i = 0; i < e.feed_count_; ++i) {
      const SkyFeedSight& s = e.feeds_[i];
      if (s.seen <= cutoff) continue;
      if (s.feed >= out->feeds.size()) out->feeds.resize(s.feed + size_t{1});
      FeedCounts& c = out->feeds[s.feed];
      ++c.aircraft;
      c.positioned += s.positioned > cutoff;
      ++seen;
      only = s.feed;
    }
    if (seen == 1) ++out->feeds[only].exclusive;
  }
}

FeedCounts Sky::Impl::CountsOf(FeedId feed) const {
  sync::MutexLock lock(&mu_);
  FeedCounts c;
  const SkyTime cutoff = Cutoff();
  for (const Entry& entry : entries_) {
    if (!entry.live) continue;
    const SkyAircraft& e = entry.a;
    bool mine = false, others = false, positioned = false;
    for (size_t i = 0; i < e.feed_count_; ++i) {
      const SkyFeedSight& s = e.feeds_[i];
      if (s.seen <= cutoff) continue;
      if (s.feed == feed) {
        mine = true;
        positioned = s.positioned > cutoff;
      } else {
        others = true;
      }
    }
    c.aircraft += mine;
    c.positioned += mine && positioned;
    c.exclusive += mine && !others;
  }
  return c;
}

void Sky::Impl::DropStaleFeeds(SkyTime cutoff, SkyAircraft* a) {
  size_t kept = 0;
  for (size_t i = 0; i < a->feed_count_; ++i) {
    if (a->feeds_[i].seen > cutoff) a->feeds_[kept++] = a->feeds_[i];
  }
  a->feed_count_ = static_cast<uint8_t>(kept);
}

SkyTime Sky::Impl::Snapshot(std::vector<SkyAircraft>* out) const {
  sync::MutexLock lock(&mu_);
  out->resize(live_);
  const SkyTime cutoff = Cutoff();
  size_t k = 0;
  for (const Entry& entry : entries_) {
    if (!entry.live) continue;
    SkyAircraft& copy = (*out)[k++];
    copy = entry.a;
    DropStaleFeeds(cutoff, &copy);
  }
  return now_;
}

bool Sky::Impl::Find(uint32_t key, SkyAircraft* out) const {
  sync::MutexLock lock(&mu_);
  const uint32_t index = FindIndex(key);
  if (index == kNone) return false;
  *out = entries_[index].a;
  DropStaleFeeds(Cutoff(), out);
  return true;
}

SkyTime Sky::Impl::now() const {
  sync::MutexLock lock(&mu_);
  return now_;
}

SkyStats Sky::Impl::stats() const {
  sync::MutexLock lock(&mu_);
  return stats_;
}

}  // namespace feedprobe::vrs
