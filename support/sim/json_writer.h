// The traffic model's JSON writer: one document as a VRS server writes it,
// its keys in their order, numbers exact or rounded as real servers round
// them. Writer appends the pieces; WriteHead, WriteEntry and WriteTail
// write a document around and in its list.
#ifndef FEEDPROBE_SUPPORT_SIM_JSON_WRITER_H_
#define FEEDPROBE_SUPPORT_SIM_JSON_WRITER_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "feedprobe/vrs/encode.h"
#include "support/text/number.h"

namespace feedprobe::sim {

// The trail in "Cos": positions this many seconds apart, the newest last.
constexpr int kTrailPoints = 3;
constexpr double kTrailSpacingS = 30;

class Writer {
 public:
  Writer(std::string* out, bool exact) : out_(out), exact_(exact) {}

  // key: the member's key and colon, with its leading comma where needed,
  // as one literal (",\"Lat\":").
  void Int(std::string_view key, int64_t v) {
    out_->append(key);
    text::AppendInt(out_, v);
  }
  void Float(std::string_view key, double v, int decimals) {
    out_->append(key);
    Number(v, decimals);
  }
  void Flag(std::string_view key, bool v) {
    out_->append(key);
    out_->append(v ? "true" : "false");
  }
  void Text(std::string_view key, std::string_view v) {
    out_->append(key);
    vrs::AppendJSONString(out_, v);
  }
  void Raw(std::string_view text) { out_->append(text); }
  void Whole(int64_t v) { text::AppendInt(out_, v); }

  void Number(double v, int decimals) {
    if (exact_) {
      text::AppendShortest(out_, v);
    } else {
      text::AppendFixed(out_, v, decimals);
    }
  }

 private:
  std::string* out_;
  bool exact_;
};

// What one aircraft entry of a document carries, as it is written.
struct Entry {
  std::string_view icao, reg, call, sqk, type, mdl, from, to, op;
  // Written with extra_keys only.
  std::string_view man, cnum, op_icao, engines, cou, year;
  int64_t id = 0, sig = 0, fseen_ms = 0, tsecs = 0, cmsgs = 0;
  int64_t alt = 0, galt = 0, talt = 0, pos_ms = 0, vsi = 0;
  int64_t wtc = 0, engine_type = 0, flights_count = 0, trt = 0;
  double inhg = 0, lat = 0, lon = 0, spd = 0, trak = 0;
  bool call_sus = false, mlat = false, tisb = false, sat = false, gnd = false;
  // The trail in "Cos", oldest first: trail_points of them.
  struct Point {
    double lat, lon;
    int64_t ms;
  };
  std::array<Point, kTrailPoints> trail{};
  int trail_points = 0;
};

// What the document carries around its list.
struct Frame {
  int64_t total_ac = 0, last_dv = 0, stm = 0;
};

void WriteHead(Writer& w, bool extra);
// The keys in the order real servers write them, the extra ones among the
// known ones.
void WriteEntry(Writer& w, const Entry& e, bool extra, bool first);
void WriteTail(Writer& w, bool extra, const Frame& f);

}  // namespace feedprobe::sim

#endif  // FEEDPROBE_SUPPORT_SIM_JSON_WRITER_H_
