// The decoder proper: the schema (document, message, aircraft list), the
// reuse of the entries a message held, and the member loop with its
// guesses. decode.cc compiles it once per instruction set it dispatches to
// (see target.h), each time in that set's namespace, together with the
// parts it stands on, so that their hot paths inline here:
//
//   decoder_values.h    the parsers of the fields' values, the budget
//   decoder_aircraft.h  an aircraft's member to its parser; presence marks
//   decoder_batch.h     the batched path: members queued by kind
//   structural.h        the structural index the batched path walks
//   scan.h       byte classes, white space, literals, the failure record
//   numbers.h    numbers: grammar, conversion to double and int64
//   strings.h    strings: escapes, decoding, passing over
//   skip.h       passing over any value no field takes
//   key_match.h  a key to the field it selects
//   guess.h      member guessing from the objects before
//
// and, compiled once for all sets, simd.h (the masks over 16-byte blocks of
// each set), fields.h (the table of the aircraft fields) and guesses.h (the
// tables of guesses that hints keep from line to line).
#ifndef FEEDPROBE_SRC_VRS_DECODER_H_
#define FEEDPROBE_SRC_VRS_DECODER_H_

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "feedprobe/vrs/decode.h"
#include "feedprobe/vrs/message.h"
#include "src/vrs/decoder_aircraft.h"
#include "src/vrs/decoder_batch.h"
#include "src/vrs/decoder_values.h"
#include "src/vrs/fields.h"
#include "src/vrs/guess.h"
#include "src/vrs/guesses.h"
#include "src/vrs/key_match.h"
#include "src/vrs/numbers.h"
#include "src/vrs/scan.h"
#include "src/vrs/skip.h"
#include "src/vrs/strings.h"
#include "src/vrs/target.h"

namespace feedprobe::vrs::FP_DECODER_NAMESPACE {
namespace {

// Aircraft keys at the top level and "acList" inside an aircraft select
// nothing: each parser looks only at its own fields.

inline size_t EntrySize(const VRSAircraft& a) {
  return sizeof(VRSAircraft) + TextBytes(a);
}

// At most this many entries are reserved on a guess from the size of the
// first entry; beyond that the list grows geometrically.
inline constexpr size_t kMaxReserveGuess = 1024;

// The decoder state for one document. The parse functions take and return
// positions as FieldValues' do.
//
// With options.on_unknown_member set, members no field takes go to it. The
// caller then passes guesses that know nothing, and the credit is spent at
// once, so that every member is read in full, key and all; the member loop
// tests for the callback only after a member read so, which a decoder that
// guesses reaches seldom.
class Decoder : public BatchValues {
 public:
  // guesses: what earlier lines taught, updated with what this one does.
  Decoder(std::string_view text, const DecodeOptions& options, Guesses* guesses)
      : BatchValues(text, options.max_decoded_bytes, guesses),
        options_(options),
        report_(static_cast<bool>(options.on_unknown_member)),
        batch_(!report_ && guesses->path != MemberPath::kMemberLoop),
        guesses_(guesses),
        message_credit_(guesses->message.given_up),
        aircraft_credit_(guesses->aircraft.given_up) {
    guesses->message.given_up = false;
    guesses->aircraft.given_up = false;
    if (report_ || guesses->path == MemberPath::kBatched) {
      message_credit_.Spend();
      aircraft_credit_.Spend();
    }
  }

  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  feedprobe::Error Decode(VRSMessage* msg) {
    // What *msg held stays as storage: its entries are reset as the list
    // takes them (their texts keep their capacity), and those left over are
    // dropped at the end.
    live_ = 0;
    used_ = sizeof(VRSMessage);
    if (used_ > limit_) {
      FailBudget(begin_);
      return MakeError();
    }
    if (ParseDocument(begin_, msg) == nullptr) {
      // Once the batched path has taken part, values it queued may not be
      // parsed yet, and one of them may fail before this failure.
      if (!GaveUp() && !BatchStarted()) return MakeError();
      // Again on the member loop, which finds what made the batched path
      // give up, and reports it.
      batch_ = false;
      Reset();
      fault_ = Fault();
      live_ = 0;
      used_ = sizeof(VRSMessage);
      if (ParseDocument(begin_, msg) == nullptr) return MakeError();
    }
    std::vector<VRSAircraft>& list = msg->AcList;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(live_), list.end());
    return feedprobe::Error();
  }

 private:
  // Cuts the list to its first n entries; the others become storage again.
  void Truncate(std::vector<VRSAircraft>* list, size_t n) {
    for (size_t i = n; i < live_; ++i) used_ -= EntrySize((*list)[i]);
    live_ = std::min(live_, n);
  }

  // Appends an entry with every field at its zero value: storage left in
  // the list if there is any, else a new one.
  bool TakeEntry(std::vector<VRSAircraft>* list) {
    if (!Charge(sizeof(VRSAircraft), 0)) return false;
    if (live_ < list->size()) {
      ResetAircraft(&(*list)[live_]);
    } else {
      if (list->size() == list->capacity()) Grow(list);
      list->emplace_back();
    }
    ++live_;
    return true;
  }

  // Doubles the list's capacity, but never past the entries that the budget
  // leaves room for (the one being taken is charged already): a doubling
  // from half the budget would hold near twice it.
  [[gnu::noinline]] void Grow(std::vector<VRSAircraft>* list) const {
    const size_t room = live_ + 1 + (limit_ - used_) / sizeof(VRSAircraft);
    list->reserve(std::min(std::max<size_t>(2 * list->capacity(), 4), room));
  }

  // Guesses the list's length from the bytes of its first entry, so that a
  // typical line allocates its list once, never reserving far beyond what
  // the budget allows.
  void ReserveByGuess(std::vector<VRSAircraft>* list, const char* p,
                      size_t first_bytes) {
    const size_t per_entry = first_bytes + 1;  // with its comma
    size_t n = live_ + static_cast<size_t>(end_ - p) / per_entry;
    n += n / 8 + 1;  // entries vary in length
    n = std::min(n, kMaxReserveGuess);
    n = std::min(n, (limit_ - used_) / sizeof(VRSAircraft) + live_);
    if (n > list->capacity()) list->reserve(n);
  }

  // --- The schema: message, aircraft list, aircraft.

  // With p at '{': the members of one object, each handed with p at its
  // value to on->Member(p, field), which decodes or skips it and returns
  // the position after it. The members are guessed from table
  // (MatchGuess); a member taken whole goes to on->Set(guess) instead, and
  // on->Effects(field, value, &bits) says what a member just decoded set, for
  // its guess. Guesses that miss cost *credit; with none left, the line goes
  // on without them.
  template <size_t N, typename On>
  const char* ParseObject(const char* p, KeyGuesses<N>* table,
                          GuessCredit* credit, On* on) {
    for (size_t i = 0;; ++i) {
      // p is at the '{' (i == 0) or after the value of member i - 1.
      if (const Match m = MatchGuess(table, p, end_, i); m.guess != nullptr) {
        if (m.whole) {
          on->Set(*m.guess);
          p += m.guess->whole_len;
          continue;
        }
        // The guess took the white space after the colon that its own
        // member had; this one may have more.
        if ((p = on->Member(SkipSpace(p + m.guess->len, end_),
                            m.guess->field)) == nullptr) {
          return nullptr;
        }
        continue;
      }
      if (i < table->valid && !credit->Miss()) {
        table->valid = 0;
        table->given_up = true;
      }
      // Without guesses for the rest of the line: the loop that reads every
      // member in full.
      if (!credit->Left()) {
        if constexpr (std::is_same_v<On, AircraftMembers>) {
          if (batch_ && credit->MissedOften()) {
            return BatchedMembers(p, i == 0, on->a);
          }
        }
        return report_ ? ParseMembers<true>(p, i == 0, on)
                       : ParseMembers<false>(p, i == 0, on);
      }
      const char* q;
      if (i == 0) {
        q = SkipSpace(p + 1, end_);
        if (At(q, end_) == '}') return q + 1;
      } else {
        q = p;
        if (q == end_ || (*q != ',' && *q != '}')) q = SkipSpace(q, end_);
        const char c = At(q, end_);
        if (c == '}') return q + 1;
        if (c != ',') return FailSyntax(q, "expected ',' or '}' in an object");
        ++q;
        if (q == end_ || *q != '"') q = SkipSpace(q, end_);
      }
      if (At(q, end_) != '"') return FailSyntax(q, "expected a string key");
      const Key key = ParseKey(q, end_, &fault_);
      if (key.value == nullptr) return nullptr;
      const char* after = on->Member(key.value, key.field);
      if (after == nullptr) return nullptr;
      if (report_ && !on->Takes(key.field)) [[unlikely]] {
        Report(on->Where(), q, key.value, after);
      }
      if (credit->Left()) {
        uint64_t bits = 0;
        const std::optional<Effect> effect =
            on->Effects(key.field, key.value, &bits);
        RecordGuess(table, p, key.value, after, end_, i, key.field, effect,
                    bits);
      }
      p = after;
    }
  }

  // With p at an object's '{' (first) or after the value of one of its
  // members: the rest of the object's members, each read in full, key and
  // all, and handed to on->Member as ParseObject does, without guesses.
  template <bool kReport, typename On>
  [[gnu::noinline]] const char* ParseMembers(const char* p, bool first,
                                             On* on) {
    char sep = first ? '{' : ',';
    // In locals, which the calls below leave alone.
    const char* const end = end_;
    const char* const head_end = HeadFastEnd(begin_, end);
    for (;; sep = ',') {
      // The usual form first: the separator, a short plain key and the
      // colon, from one block.
      Key key = ParseHeadFast(p, head_end, sep);
      const char* quote = p + 1;  // the key's opening quote
      // The value's first byte is in the text: the fast path looked at it.
      ValueClass value = kValueClassOf[static_cast<unsigned char>(
          key.value != nullptr ? *key.value : '\0')];
      if (key.value == nullptr) {
        const char* q;
        if (sep == '{') {
          q = SkipSpace(p + 1, end);
          if (At(q, end) == '}') return q + 1;
        } else {
          q = SkipSpace(p, end);
          const char c = At(q, end);
          if (c == '}') return q + 1;
          if (c != ',') {
            return FailSyntax(q, "expected ',' or '}' in an object");
          }
          q = SkipSpace(q + 1, end);
        }
        if (At(q, end) != '"') return FailSyntax(q, "expected a string key");
        key = ParseKey(q, end, &fault_);
        if (key.value == nullptr) return nullptr;
        quote = q;
        value = ClassOf(key.value, end);
      }
      const char* after = on->Member(key.value, key.field, value);
      if (after == nullptr) return nullptr;
      if (kReport && !on->Takes(key.field)) {
        Report(on->Where(), quote, key.value, after);
      }
      p = after;
    }
  }

  // With key at the opening quote of a member's key, and [value, after) its
  // value, both valid: hands the member to the callback.
  [[gnu::noinline]] void Report(size_t where, const char* key,
                                const char* value, const char* after) {
    const char* s = key + 1;
    const char* q = ScanString<true>(s, end_);
    std::string_view decoded(s, static_cast<size_t>(q - s));
    std::string storage;
    if (*q != '"') {  // escapes or bytes beyond ASCII: decoded as texts are
      TextSink sink{&storage};
      Fault unused;
      DecodeStringBody(s, end_, &sink, &unused);
      decoded = storage;
    }
    options_.on_unknown_member(UnknownMember{
        .aircraft = where,
        .key = decoded,
        .value = std::string_view(value, static_cast<size_t>(after - value)),
    });
  }
  // The members of an aircraft, for ParseObject.
  struct AircraftMembers {
    Decoder* d;
    VRSAircraft* a;
    const char* Member(const char* v, Field field) {
      return d->ParseAircraftMember(v, field, a);
    }
    const char* Member(const char* v, Field field, ValueClass value) {
      return d->ParseAircraftMember(v, field, value, a);
    }
    static bool Takes(Field field) { return IsAircraftField(field); }
    size_t Where() const { return d->aircraft_index_; }
    std::optional<Effect> Effects(Field field, const char* v, uint64_t* bits) {
      return AircraftEffects(*a, field, v, bits);
    }
    void Set(const KeyGuess& g) { SetGuessed(g, a); }
  };

  const char* ParseAircraft(const char* p, VRSAircraft* a) {
    AircraftMembers on{this, a};
    aircraft_credit_.Earn();
    return ParseObject(p, &guesses_->aircraft, &aircraft_credit_, &on);
  }

  // With p at '[': decodes the array over the entries already in *list.
  const char* ParseAcList(const char* p, std::vector<VRSAircraft>* list) {
    p = SkipSpace(p + 1, end_);
    size_t i = 0;
    if (At(p, end_) != ']') {
      for (;;) {
        const char c = At(p, end_);
        if (c != '{' && c != 'n') {
          return FailType(p, Field::kAcList,
                          "takes only objects or null as elements");
        }
        // The batched path's queues point into the list: parsed before
        // the list may move.
        if (i == live_ && live_ == list->capacity() && !FlushPending()) {
          return nullptr;
        }
        if (i == live_ && !TakeEntry(list)) return FailBudget(p);
        const char* start = p;
        aircraft_index_ = i;
        p = c == '{' ? ParseAircraft(p, &(*list)[i]) : Null(p);
        if (p == nullptr) return nullptr;
        if (i == 0 && c == '{') {
          if (!FlushPending()) return nullptr;
          ReserveByGuess(list, p, static_cast<size_t>(p - start));
        }
        ++i;
        p = SkipSpace(p, end_);
        if (At(p, end_) == ']') break;
        if (At(p, end_) != ',') {
          return FailSyntax(p, "expected ',' or ']' in an array");
        }
        p = SkipSpace(p + 1, end_);
      }
    }
    if (!FlushPending()) return nullptr;
    Truncate(list, i);
    return p + 1;
  }

  // The members of the message, for ParseObject.
  struct MessageMembers {
    Decoder* d;
    VRSMessage* msg;
    const char* Member(const char* v, Field field) {
      return d->ParseMessageMember(v, field, msg);
    }
    const char* Member(const char* v, Field field, ValueClass) {
      return Member(v, field);
    }
    static bool Takes(Field field) { return field == Field::kAcList; }
    static size_t Where() { return UnknownMember::kMessage; }
    std::optional<Effect> Effects(Field field, const char* v, uint64_t*) {
      if (field == Field::kAcList) return std::nullopt;
      return SetsNothing(*v);
    }
    void Set(const KeyGuess&) {}
  };

  const char* ParseMessageMember(const char* v, Field field, VRSMessage* msg) {
    if (field != Field::kAcList) return skip_.Value(v, kMessageDepth);
    switch (At(v, end_)) {
      case '[':
        return ParseAcList(v, &msg->AcList);
      case 'n':
        Truncate(&msg->AcList, 0);
        return Null(v);
      default:
        return FailType(v, Field::kAcList, "takes only an array or null");
    }
  }

  const char* ParseMessage(const char* p, VRSMessage* msg) {
    MessageMembers on{this, msg};
    return ParseObject(p, &guesses_->message, &message_credit_, &on);
  }

  // The document: the position after it, or nullptr.
  const char* ParseDocument(const char* p, VRSMessage* msg) {
    p = SkipSpace(p, end_);
    switch (At(p, end_)) {
      case '{':
        p = ParseMessage(p, msg);
        break;
      case 'n':
        p = Null(p);
        break;
      default:
        if (!IsValueStart(At(p, end_))) {
          return FailSyntax(p, "expected a value");
        }
        return Fail(&fault_, p, FaultKind::kType,
                    "the document must be an object or null");
    }
    if (p == nullptr) return nullptr;
    p = SkipSpace(p, end_);
    return p == end_ ? p : FailSyntax(p, "unexpected text after the value");
  }

  // The list's entries [0, live_) belong to the message being decoded; the
  // rest are storage.
  size_t live_ = 0;
  const DecodeOptions& options_;
  const bool report_;  // options_.on_unknown_member is set
  // Members that guessing leaves take the batched path (decoder_batch.h).
  bool batch_;
  // The index in the list of the aircraft being decoded, for Report.
  size_t aircraft_index_ = 0;
  Guesses* const guesses_;
  // Whether guessing pays in this line, for the message and the aircraft.
  GuessCredit message_credit_;
  GuessCredit aircraft_credit_;
};

// Decodes text into *msg with guesses (what earlier lines taught, and
// updated with what this one does).
inline feedprobe::Error DecodeText(std::string_view text, VRSMessage* msg,
                                   const DecodeOptions& options,
                                   Guesses* guesses) {
  return Decoder(text, options, guesses).Decode(msg);
}

}  // namespace

FP_DECODER_PART(Decoder);
}  // namespace feedprobe::vrs::FP_DECODER_NAMESPACE

#endif  // FEEDPROBE_SRC_VRS_DECODER_H_
FP_DECODER_PART_CHECK(Decoder);
