#include "bench/library_contenders.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "src/vrs/fields.h"

namespace feedprobe::bench {
namespace {

static_assert(kPadding >= simdjson::SIMDJSON_PADDING);

// ---- Keys: the same dispatch for every contender but ours.

using feedprobe::vrs::AircraftField;
using feedprobe::vrs::Field;
using feedprobe::vrs::FieldKind;
using feedprobe::vrs::kMaxKeyLen;

struct ByLength {
  uint64_t words[feedprobe::vrs::kKeyCount] = {};
  Field fields[feedprobe::vrs::kKeyCount] = {};
  size_t n = 0;
};

constexpr std::array<ByLength, kMaxKeyLen + 1> BuildByLength() {
  std::array<ByLength, kMaxKeyLen + 1> t{};
  for (size_t f = 0; f < feedprobe::vrs::kKeyCount; ++f) {
    const std::string_view key = feedprobe::vrs::KeyOf(static_cast<Field>(f));
    ByLength& b = t[key.size()];
    b.words[b.n] = feedprobe::vrs::FoldedWord(key);
    b.fields[b.n] = static_cast<Field>(f);
    ++b.n;
  }
  return t;
}

constexpr std::array<ByLength, kMaxKeyLen + 1> kByLength = BuildByLength();

Field FieldOfKey(std::string_view key) {
  if (key.size() > kMaxKeyLen) return Field::kUnknown;
  const ByLength& b = kByLength[key.size()];
  if (b.n == 0) return Field::kUnknown;
  const uint64_t w = feedprobe::vrs::FoldedWord(key);
  for (size_t i = 0; i < b.n; ++i) {
    if (b.words[i] == w) return b.fields[i];
  }
  return Field::kUnknown;
}

// Marks field f of *a set, as ours does for a value other than null.
void MarkSet(Field f, feedprobe::vrs::VRSAircraft* a) {
  a->MarkSet(static_cast<feedprobe::vrs::VRSAircraft::Field>(f));
}

// Sets field f of *a from a simdjson value (DOM or On-Demand, which read
// alike), which is not null; false if the value is of another kind.
template <typename Value>
bool Fill(Field field, feedprobe::vrs::VRSAircraft* a, Value& v) {
  MarkSet(field, a);
  const AircraftField& f = feedprobe::vrs::FieldOf(field);
  switch (f.kind) {
    case FieldKind::kText: {
      std::string_view text;
      if (v.get_string().get(text)) return false;
      (a->*f.text).assign(text);
      return true;
    }
    case FieldKind::kFloat:
      return !v.get_double().get(a->*f.real);
    case FieldKind::kInt:
      // A number with a fraction or an exponent is a double here.
      return !v.get_int64().get(a->*f.integer);
    case FieldKind::kFlag:
      return !v.get_bool().get(a->*f.flag);
  }
  return false;
}

// The aircraft list of a message being decoded, kept as ours keeps it: the
// entries that the message held before serve as storage (reset when taken,
// their texts keeping their capacity), so that every contender decodes into
// memory that has grown to the lines' sizes, and allocates alike.
class List {
 public:
  explicit List(std::vector<feedprobe::vrs::VRSAircraft>* list) : list_(list) {}
  // The entry at position i of the array being decoded (i <= size()).
  feedprobe::vrs::VRSAircraft* Entry(size_t i) {
    if (i == live_) {
      if (live_ < list_->size()) {
        feedprobe::vrs::ResetAircraft(&(*list_)[live_]);
      } else {
        list_->emplace_back();
      }
      ++live_;
    }
    return &(*list_)[i];
  }
  // The array just decoded had n elements: the list takes that length.
  void Truncate(size_t n) { live_ = std::min(live_, n); }
  // Drops the storage that was not taken.
  void Finish() {
    list_->erase(list_->begin() + static_cast<std::ptrdiff_t>(live_),
                 list_->end());
  }

 private:
  std::vector<feedprobe::vrs::VRSAircraft>* list_;
  size_t live_ = 0;
};

// ---- simdjson DOM

class Dom final : public Contender {
 public:
  std::string_view name() const override { return "dom"; }

  bool Decode(std::string_view line, feedprobe::vrs::VRSMessage* msg) override {
    List entries(&msg->AcList);
    simdjson::dom::element doc;
    // The corpus pads every line, so the parser reads it in place.
    if (parser_.parse(line.data(), line.size(), false).get(doc)) return false;
    if (doc.is_null()) {
      entries.Finish();
      return true;
    }
    simdjson::dom::object top;
    if (doc.get_object().get(top)) return false;
    for (simdjson::dom::key_value_pair member : top) {
      if (FieldOfKey(member.key) != Field::kAcList) continue;
      if (member.value.is_null()) {
        entries.Truncate(0);
        continue;
      }
      simdjson::dom::array list;
      if (member.value.get_array().get(list)) return false;
      size_t i = 0;
      for (simdjson::dom::element e : list) {
        feedprobe::vrs::VRSAircraft* a = entries.Entry(i++);
        if (e.is_null()) continue;
        simdjson::dom::object obj;
        if (e.get_object().get(obj) || !Aircraft(obj, a)) return false;
      }
      entries.Truncate(i);
    }
    entries.Finish();
    return true;
  }

 private:
  static bool Aircraft(simdjson::dom::object obj,
                       feedprobe::vrs::VRSAircraft* a) {
    for (simdjson::dom::key_value_pair member : obj) {
      const Field f = FieldOfKey(member.key);
      if (!IsAircraftField(f) || member.value.is_null()) continue;
      simdjson::dom::element v = member.value;
      if (!Fill(f, a, v)) return false;
    }
    return true;
  }

  simdjson::dom::parser parser_;
};

// ---- simdjson On-Demand

class OnDemand final : public Contender {
 public:
  std::string_view name() const override { return "ondemand"; }

  bool Decode(std::string_view line, feedprobe::vrs::VRSMessage* msg) override {
    namespace od = simdjson::ondemand;
    List entries(&msg->AcList);
    od::document doc;
    if (parser_
            .iterate(simdjson::padded_string_view(line.data(), line.size(),
                                                  line.size() + kPadding))
            .get(doc)) {
      return false;
    }
    bool null = false;
    if (doc.is_null().get(null)) return false;
    if (null) {
      entries.Finish();
      return AtEnd(&doc);
    }
    od::object top;
    if (doc.get_object().get(top)) return false;
    for (auto member : top) {
      od::field field;
      if (std::move(member).get(field)) return false;
      Field f;
      if (!Key(&field, &f)) return false;
      if (f != Field::kAcList) continue;  // the iterator skips the value
      od::value v = field.value();
      if (v.is_null().get(null)) return false;
      if (null) {
        entries.Truncate(0);
        continue;
      }
      od::array list;
      if (v.get_array().get(list)) return false;
      size_t i = 0;
      for (auto element : list) {
        od::value e;
        // get() is for an rvalue result only.
        if (std::move(element).get(e))  // NOLINT(performance-move-const-arg)
          return false;
        feedprobe::vrs::VRSAircraft* a = entries.Entry(i++);
        if (e.is_null().get(null)) return false;
        if (null) continue;
        od::object obj;
        if (e.get_object().get(obj) || !Aircraft(obj, a)) return false;
      }
      entries.Truncate(i);
    }
    entries.Finish();
    return AtEnd(&doc);
  }

 private:
  // Whether nothing but white space follows the document's value: the
  // iterator then has no location left.
  static bool AtEnd(simdjson::ondemand::document* doc) {
    const char* at = nullptr;
    return doc->current_location().get(at) == simdjson::OUT_OF_BOUNDS;
  }

  // The field a member's key selects. The raw key is looked at in place
  // when it holds no escape, the common case; unescaping copies it.
  static bool Key(simdjson::ondemand::field* field, Field* f) {
    const char* raw = field->key().raw();
    for (size_t i = 0; i <= kMaxKeyLen; ++i) {
      if (raw[i] == '"') {
        *f = FieldOfKey(std::string_view(raw, i));
        return true;
      }
      if (raw[i] == '\\') {
        std::string_view key;
        if (field->unescaped_key().get(key)) return false;
        *f = FieldOfKey(key);
        return true;
      }
    }
    // More plain bytes than any name has: no escape later can shorten it.
    *f = Field::kUnknown;
    return true;
  }

  static bool Aircraft(simdjson::ondemand::object obj,
                       feedprobe::vrs::VRSAircraft* a) {
    namespace od = simdjson::ondemand;
    for (auto member : obj) {
      od::field field;
      if (std::move(member).get(field)) return false;
      Field f;
      if (!Key(&field, &f)) return false;
      if (!IsAircraftField(f)) continue;
      od::value v = field.value();
      bool null = false;
      if (v.is_null().get(null)) return false;
      if (null) continue;
      if (!Fill(f, a, v)) return false;
    }
    return true;
  }

  simdjson::ondemand::parser parser_;
};

// ---- nlohmann::json

class Nlohmann final : public Contender {
 public:
  std::string_view name() const override { return "nlohmann"; }

  bool Decode(std::string_view line, feedprobe::vrs::VRSMessage* msg) override {
    using nlohmann::json;
    List entries(&msg->AcList);
    // Without exceptions: a parse error gives a discarded value.
    const json doc = json::parse(line.begin(), line.end(), nullptr, false);
    if (doc.is_discarded()) return false;
    if (doc.is_null()) {
      entries.Finish();
      return true;
    }
    if (!doc.is_object()) return false;
    for (const auto& [key, value] : doc.items()) {
      if (FieldOfKey(key) != Field::kAcList) continue;
      if (value.is_null()) {
        entries.Truncate(0);
        continue;
      }
      if (!value.is_array()) return false;
      size_t i = 0;
      for (const json& e : value) {
        feedprobe::vrs::VRSAircraft* a = entries.Entry(i++);
        if (e.is_null()) continue;
        if (!e.is_object() || !Aircraft(e, a)) return false;
      }
      entries.Truncate(i);
    }
    entries.Finish();
    return true;
  }

 private:
  static bool Aircraft(const nlohmann::json& obj,
                       feedprobe::vrs::VRSAircraft* a) {
    for (const auto& [key, v] : obj.items()) {
      const Field f = FieldOfKey(key);
      if (!IsAircraftField(f) || v.is_null()) continue;
      MarkSet(f, a);
      const AircraftField& field = feedprobe::vrs::FieldOf(f);
      switch (field.kind) {
        case FieldKind::kText:
          if (!v.is_string()) return false;
          (a->*field.text).assign(v.get_ref<const std::string&>());
          break;
        case FieldKind::kFloat:
          if (!v.is_number()) return false;
          a->*field.real = v.get<double>();
          break;
        case FieldKind::kInt:
          if (v.is_number_unsigned()) {
            const auto u = v.get<uint64_t>();
            if (u > uint64_t{std::numeric_limits<int64_t>::max()}) {
              return false;
            }
            a->*field.integer = static_cast<int64_t>(u);
          } else if (v.is_number_integer()) {
            a->*field.integer = v.get<int64_t>();
          } else {
            return false;
          }
          break;
        case FieldKind::kFlag:
          if (!v.is_boolean()) return false;
          a->*field.flag = v.get<bool>();
          break;
      }
    }
    return true;
  }
};

}  // namespace

void AddLibraryContenders(std::vector<std::unique_ptr<Contender>>* c) {
  c->push_back(std::make_unique<Dom>());
  c->push_back(std::make_unique<OnDemand>());
  c->push_back(std::make_unique<Nlohmann>());
}

}  // namespace feedprobe::bench
