// The decoder's batched path for the members of an aircraft (decoder.h),
// for lines whose members come in no order that guessing learns: a walk
// over the structural index (structural.h) queues each member by the kind
// of its parse, and each queue is then parsed in a loop of its own. A
// member loop that parses each member as it meets it jumps through a table
// on every member, to a target that changes from member to member; the
// loops of the queues call one parser each, predictably.
//
// The path is optimistic: it takes the lines that decode, and gives up at
// anything else (a failure, a value of the wrong kind, bytes that the
// index and a parser read differently), after which the decoder decodes
// the line again on the member loop, whose failures are the ones reported.
// What it decodes is what the member loop decodes: the same parsers, each
// field's values in their order in the line, and the texts, the only
// values charged to the budget, charged in the same order.
#ifndef FEEDPROBE_SRC_VRS_DECODER_BATCH_H_
#define FEEDPROBE_SRC_VRS_DECODER_BATCH_H_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "feedprobe/vrs/message.h"
#include "src/vrs/decoder_aircraft.h"
#include "src/vrs/fields.h"
#include "src/vrs/guesses.h"
#include "src/vrs/key_match.h"
#include "src/vrs/scan.h"
#include "src/vrs/skip.h"
#include "src/vrs/strings.h"
#include "src/vrs/structural.h"
#include "src/vrs/target.h"

namespace feedprobe::vrs::FP_DECODER_NAMESPACE {
// Internal linkage: see scan.h.
namespace {

// The queues of the batched path: one per parse.
enum class Queue : uint8_t {
  kText,        // a string for a text field
  kFloat,       // a number for a float field
  kInt,         // a number for a whole-number field
  kFlag,        // true or false (or any other literal) for a flag
  kNull,        // a literal for a field that is not a flag: null or wrong
  kSkipString,  // a string that no field takes
  kSkipNumber,  // a number that no field takes
  kSkipOther,   // a literal that no field takes, or no value at all
  kGiveUp,      // a value of the wrong kind, or a container for a field
};
inline constexpr size_t kQueues = 8;

// The queue of a member by its field and the class of its value.
inline constexpr std::array<Queue, kKeyCount* kValueClasses + kValueClasses>
    kQueueOf = [] {
      std::array<Queue, kKeyCount * kValueClasses + kValueClasses> t{};
      for (size_t f = 0; f < t.size() / kValueClasses; ++f) {
        Queue* q = &t[f * kValueClasses];
        if (f >= kAircraftFieldCount) {  // acList and the unknown keys
          q[0] = Queue::kSkipString;
          q[1] = Queue::kSkipNumber;
          q[2] = Queue::kGiveUp;  // a container: skipped as walked
          q[3] = Queue::kSkipOther;
          continue;
        }
        const FieldKind kind = kAircraftFields[f].kind;
        q[0] = kind == FieldKind::kText ? Queue::kText : Queue::kGiveUp;
        q[1] = kind == FieldKind::kFloat ? Queue::kFloat
               : kind == FieldKind::kInt ? Queue::kInt
                                         : Queue::kGiveUp;
        q[2] = Queue::kGiveUp;
        q[3] = kind == FieldKind::kFlag ? Queue::kFlag : Queue::kNull;
      }
      return t;
    }();

// The presence mark of a member by its field and the class of its value, as
// the member loop marks (ParseMemberAt): a string or a number is taken or
// fails, a flag is set by true and false (a literal marks only where it is
// no null); the keys of no field mark nothing.
inline constexpr std::array<uint32_t, kKeyCount* kValueClasses + kValueClasses>
    kMarkOf = [] {
      std::array<uint32_t, kKeyCount * kValueClasses + kValueClasses> t{};
      for (size_t f = 0; f < kAircraftFieldCount; ++f) {
        uint32_t* m = &t[f * kValueClasses];
        m[0] = m[1] = uint32_t{1} << f;
        if (kAircraftFields[f].kind == FieldKind::kFlag) m[3] = m[0];
      }
      return t;
    }();

class BatchValues : public AircraftValues {
 protected:
  // guesses: where the buffers are kept from line to line.
  BatchValues(std::string_view text, size_t limit, Guesses* guesses)
      : AircraftValues(text, limit), room_(&guesses->batch_room) {}

  // After a nullptr from BatchedMembers: whether it gave up (rather than
  // recorded a failure of its own), so that the line must be decoded again
  // without it.
  bool GaveUp() const { return gave_up_; }
  // Whether the batched path took part in this line.
  bool BatchStarted() const { return started_; }
  void Reset() {
    gave_up_ = false;
    started_ = false;
    counts_ = 0;
  }

  // Parses what the walks of the objects before left queued; false having
  // given up. The queues hold pointers to the objects' records: called
  // before anything moves them, and before the records are read.
  bool FlushPending() {
    if (counts_ == 0) return true;
    const uint64_t counts = counts_;
    counts_ = 0;
    if (!Flush(counts)) {
      GiveUp();
      return false;
    }
    return true;
  }

  // With p at an aircraft's '{' (first) or after the value of one of its
  // members: the rest of its members, into *a; the position after its '}',
  // or nullptr having given up.
  [[gnu::noinline]] const char* BatchedMembers(const char* p, bool first,
                                               VRSAircraft* a) {
    if (!started_) [[unlikely]] {
      // Offsets are 32 bits, those after values fewer (Entry).
      if (end_ - p > ptrdiff_t{kOffsetMask} - kIndexChunk) return GiveUp();
      Begin(p);
    }
    Seek(p);
    // The cursor in a local, which the parsers' calls leave alone; every
    // step below reads at most kLookAhead positions before Ensure again.
    const uint32_t* pos = Ensure(pos_);
    const char* t = base_ + pos[0];
    if (!Spaces(p, t)) return GiveUp();
    if (first ? At(t, end_) != '{' : At(t, end_) != ',') {
      if (first || At(t, end_) != '}') return GiveUp();
      pos_ = pos + 1;  // after a member: the object ends
      return t + 1;
    }
    const char* k = base_ + pos[1];
    if (!Spaces(t + 1, k)) return GiveUp();
    if (first && At(k, end_) == '}') {  // an empty object
      pos_ = pos + 2;
      return k + 1;
    }
    pos = Ensure(pos + 1);
    t = k;
    // In locals, which the calls below leave alone: the cursor's end, the
    // queues and their lengths (a byte each), and the presence marks,
    // written to *a once the object is walked.
    const char* const base = base_;
    const char* const end = end_;
    const size_t indexed = indexed_;
    const uint32_t* pos_end = pos_end_;
    Entry(*const queues)[kQueueLength] = queues_;
    uint64_t counts = counts_;
    uint32_t marks = 0;
    for (;;) {
      // t at the key's opening quote, after it the colon, the value and
      // what follows the value (for a scalar).
      const char* colon = base + pos[1];
      const char* v = base + pos[2];
      const char* next = base + pos[3];
      if (At(t, end) != '"' || At(colon, end) != ':') return GiveUp();
      const KeyAt key = KeyAtPositions(base, indexed, pos);
      Field field = key.field;
      if (!key.ok) [[unlikely]] {
        const Key read = ParseKey(t, end, &fault_);
        if (read.value != v) return GiveUp();
        field = read.field;
      }
      const auto f = static_cast<size_t>(field);
      const ValueClass value = ClassOf(v, end);
      const size_t fv = f * kValueClasses + static_cast<size_t>(value);
      const Queue q = kQueueOf[fv];
      if (q == Queue::kGiveUp) [[unlikely]] {
        if (value != ValueClass::kContainer || f < kAircraftFieldCount) {
          return GiveUp();
        }
        const char* after = skip_.Value(v, kAircraftDepth);
        if (after == nullptr) return GiveUp();
        pos_ = pos;
        Seek(after);
        pos = Ensure(pos_);
        next = base + pos[0];
        if (!Spaces(after, next)) return GiveUp();
        pos = Ensure(pos + 1);
        pos_end = pos_end_;
      } else {
        // Without a branch: the literals' first bytes come in any order.
        const uint32_t not_null = At(v, end) == 'n' ? 0 : ~uint32_t{0};
        marks |= kMarkOf[fv] & not_null;
        const auto k = static_cast<unsigned>(q);
        const auto n = static_cast<size_t>((counts >> (8 * k)) & 0xFF);
        // The offsets as the index has them: no pointers to make.
        queues[k][n] = {
            uint64_t{pos[2]} | uint64_t{pos[3]} << 32 |
                uint64_t{static_cast<uint8_t>(field)} << kFieldShift,
            a};
        counts += uint64_t{1} << (8 * k);
        if (n + 1 == kQueueLength) [[unlikely]] {
          if (!Flush(counts)) return GiveUp();
          counts = 0;
        }
        pos += 4;
        if (pos_end - pos < kLookAhead) [[unlikely]] {
          pos = Refill(pos);
          pos_end = pos_end_;
        }
      }
      const char c = At(next, end);
      if (c == '}') {
        pos_ = pos;
        a->set_fields |= VRSAircraft::FieldSet::FromBits(marks);
        counts_ = counts;  // parsed with the next objects' (FlushPending)
        return next + 1;
      }
      if (c != ',') return GiveUp();
      t = base + pos[0];
      if (!Spaces(next + 1, t)) return GiveUp();
    }
  }

 private:
  // A queued member, in one word: the offsets of its value and of the
  // structural after it, and its field in the top bits (offsets of the
  // path stay below 2^kFieldShift - 32).
  struct Entry {
    uint64_t packed;
    VRSAircraft* a;  // whose field it is
  };
  static constexpr int kFieldShift = 59;
  static_assert(kKeyCount < (1u << (64 - kFieldShift)));
  static constexpr uint64_t kOffsetMask =
      (uint64_t{1} << (kFieldShift - 32)) - 1;
  static constexpr size_t kQueueLength = 32;
  // The positions a step of the walk reads past the cursor.
  static constexpr ptrdiff_t kLookAhead = 5;

  // A key looked up from the positions of its opening quote and of the
  // colon after it (q[0], q[1]); ok where that is the key's field.
  struct KeyAt {
    Field field;
    bool ok;
  };
  // Where the closing quote stands just before the colon, the key's length
  // is their distance less two: its word is hashed without waiting for the
  // scan of its bytes, which only checks it (no quote, backslash, control
  // or high byte before that end, and at most 15 bytes). Anything else is
  // not ok, and read in full (ParseKey); so are the keys whose 16 bytes
  // would run past the end. The lookup no longer waits on the scan: the
  // walk's chain per member is shorter by the mask and its count.
  // base and indexed are base_ and indexed_, which the walk keeps in
  // registers.
  [[gnu::always_inline]] static KeyAt KeyAtPositions(const char* base,
                                                     size_t indexed,
                                                     const uint32_t* q) {
    if (q[0] + 1 + size_t{kSimdBlock} > indexed) {
      return {Field::kUnknown, false};
    }
    const char* s = base + q[0] + 1;
    const size_t n = q[1] - q[0] - 2;
    constexpr uint64_t kFoldBits = 0x2020202020202020;
    const uint64_t bytes = (uint64_t{1} << (8 * (n & 7))) - 1;
    // As in ParseKey: keys of 8 bytes and more match none by their length.
    const Field field = key_match::LookupFolded(
        (LoadWord(s) & bytes) | (kFoldBits & bytes), n & 15);
    const uint32_t mask = Simd::SpecialOrHighMask(s);
    const auto plain = static_cast<size_t>(std::countr_zero(mask | 0x10000u));
    return {field, n < 16 && plain == n && s[n] == '"'};
  }

  // The buffers, in the room that the guesses keep.
  struct State {
    StructuralIndexer<Simd> indexer{nullptr, nullptr};
    uint32_t positions[kIndexPositions + 2 * kLookAhead];
    Entry queues[kQueues][kQueueLength];
  };
  static_assert(sizeof(State) <= BatchRoom::kBytes);
  static_assert(alignof(State) <= alignof(BatchRoom));

  // The first use in this line, with p outside strings.
  [[gnu::noinline]] void Begin(const char* p) {
    // Left uninitialised: every byte is written before it is read.
    if (*room_ == nullptr) *room_ = std::make_unique_for_overwrite<BatchRoom>();
    state_ = new ((*room_)->bytes) State;
    state_->indexer.Start(p, end_);
    positions_ = state_->positions;
    queues_ = state_->queues;
    started_ = true;
    base_ = p;
    indexed_ = static_cast<size_t>(end_ - p);
    pos_ = pos_end_ = positions_;
  }

  [[gnu::cold]] const char* GiveUp() {
    gave_up_ = true;
    return nullptr;
  }

  // Whether nothing but white space lies in [p, t).
  bool Spaces(const char* p, const char* t) const {
    return p == t || SkipSpace(p, end_) == t;
  }

  // pos, with kLookAhead positions from it in the buffer: past the last
  // structural, positions of end_.
  [[gnu::always_inline]] const uint32_t* Ensure(const uint32_t* pos) {
    if (pos_end_ - pos < kLookAhead) [[unlikely]] {
      return Refill(pos);
    }
    return pos;
  }
  // The positions from pos moved to the front of the buffer, and the next
  // chunk's after them.
  [[gnu::noinline]] const uint32_t* Refill(const uint32_t* pos) {
    const auto left = static_cast<size_t>(pos_end_ - pos);
    std::memmove(positions_, pos, left * sizeof *pos);
    uint32_t* out = positions_ + left;
    while (out - positions_ < kLookAhead) {
      if (!state_->indexer.More()) {
        const auto end = static_cast<uint32_t>(end_ - base_);
        for (ptrdiff_t i = 0; i < kLookAhead; ++i) out[i] = end;
        out += kLookAhead;
        break;
      }
      out += state_->indexer.Next(out);
    }
    pos_ = positions_;
    pos_end_ = out;
    return positions_;
  }
  // Moves the cursor to the first structural at or after p.
  void Seek(const char* p) {
    const auto offset = static_cast<uint32_t>(p - base_);
    for (;;) {
      while (pos_ != pos_end_ && *pos_ < offset) ++pos_;
      if (pos_ != pos_end_) return;
      Refill(pos_);
    }
  }

  // Parses every queue in turn, each in one loop; false on a failure or
  // where a value ends before bytes that are no white space. The strings
  // that no field takes need no pass of their own where the index found
  // every string valid (their ends are where it says).
  bool Flush(uint64_t counts) {
    if (state_->indexer.Invalid()) [[unlikely]] {
      return false;
    }
    const auto each = [this, counts](Queue q, auto parse) {
      const auto k = static_cast<unsigned>(q);
      const auto n = static_cast<size_t>((counts >> (8 * k)) & 0xFF);
      for (size_t i = 0; i < n; ++i) {
        const uint64_t e = queues_[k][i].packed;
        VRSAircraft* const a = queues_[k][i].a;
        const char* after = parse(base_ + static_cast<uint32_t>(e),
                                  static_cast<Field>(e >> kFieldShift), a);
        if (after == nullptr ||
            !Spaces(after, base_ + ((e >> 32) & kOffsetMask))) {
          return false;
        }
      }
      return true;
    };
    return each(Queue::kText,
                [this](const char* v, Field f, VRSAircraft* a) {
                  return ParseStringInto(v + 1, &(a->*FieldOf(f).text));
                }) &&
           each(Queue::kFloat,
                [this](const char* v, Field f, VRSAircraft* a) {
                  return ParseFloat(v, &(a->*FieldOf(f).real), f);
                }) &&
           each(Queue::kInt,
                [this](const char* v, Field f, VRSAircraft* a) {
                  return ParseInt(v, &(a->*FieldOf(f).integer), f);
                }) &&
           each(Queue::kFlag,
                [this](const char* v, Field f, VRSAircraft* a) {
                  return ParseFlag(v, &(a->*FieldOf(f).flag), f);
                }) &&
           each(Queue::kNull,
                [this](const char* v, Field, VRSAircraft*) {
                  return At(v, end_) == 'n' ? Null(v) : nullptr;
                }) &&
           each(Queue::kSkipNumber,
                [this](const char* v, Field, VRSAircraft*) {
                  return skip_.Number(v);
                }) &&
           each(Queue::kSkipOther, [this](const char* v, Field, VRSAircraft*) {
             return skip_.Scalar(v);
           });
  }

  std::unique_ptr<BatchRoom>* const room_;
  bool started_ = false;
  bool gave_up_ = false;
  // Set by Begin, with the cursor: [pos_, pos_end_) are the positions not
  // yet passed, offsets from base_, where indexing began.
  State* state_;
  uint32_t* positions_;
  Entry (*queues_)[kQueueLength];
  const char* base_;
  size_t indexed_;  // end_ - base_
  const uint32_t* pos_;
  const uint32_t* pos_end_;
  // The lengths of the queues between objects, as the walk keeps them.
  uint64_t counts_ = 0;
};

}  // namespace
FP_DECODER_PART(DecoderBatch);
}  // namespace feedprobe::vrs::FP_DECODER_NAMESPACE

#endif  // FEEDPROBE_SRC_VRS_DECODER_BATCH_H_
FP_DECODER_PART_CHECK(DecoderBatch);
