/*
 * Writes an aircraft list as one JSON object, piece by piece: WriteHead, then WriteEntry for each
 * aircraft, then WriteTail. The key texts carry their own quotes, colons and commas, so the order
 * of the calls is what keeps the document well formed. All three must get the same value of extra,
 * which chooses between the short set of fields and the full one.
 */
#include "support/sim/json_writer.h"

namespace feedprobe::sim {

// Leaves both the object and the acList array open; WriteTail closes them. With no entries in
// between, the short form is {"acList":[]}.
void WriteHead(Writer& w, bool extra) {
  if (extra) {
    w.Raw(
        "{\"src\":1,\"feeds\":[{\"id\":1,\"name\":\"feed-sim\","
        "\"polarPlot\":false}],\"srcFeed\":1,\"showSil\":true,"
        "\"showFlg\":true,\"showPic\":true,\"flgH\":20,\"flgW\":85,"
        "\"acList\":[");
  } else {
    w.Raw("{\"acList\":[");
  }
}

// Pass first as true for the first entry only, since it leaves out the separating comma. Inside
// the entry, the opening key has no comma either: Id in the full form, Icao in the short one.
void WriteEntry(Writer& w, const Entry& e, bool extra, bool first) {
  w.Raw(first ? "{" : ",{");
  if (extra) {
    w.Int("\"Id\":", e.id);
    w.Int(",\"Rcvr\":", 1);
    w.Flag(",\"HasSig\":", true);
    w.Int(",\"Sig\":", e.sig);
    w.Text(",\"Icao\":", e.icao);
  } else {
    w.Text("\"Icao\":", e.icao);
  }
  w.Text(",\"Reg\":", e.reg);
  if (extra) {
    // The slashes are escaped, which JSON allows: a parser reads the value 1700000000000 as the
    // string /Date(1700000000000)/.
    w.Raw(",\"FSeen\":\"\\/Date(");
    w.Whole(e.fseen_ms);
    w.Raw(")\\/\"");
    w.Int(",\"TSecs\":", e.tsecs);
    w.Int(",\"CMsgs\":", e.cmsgs);
  }
  w.Int(",\"Alt\":", e.alt);
  w.Int(",\"GAlt\":", e.galt);
  if (extra) {
    w.Float(",\"InHg\":", e.inhg, 2);
    w.Int(",\"AltT\":", 0);
  }
  w.Int(",\"TAlt\":", e.talt);
  w.Text(",\"Call\":", e.call);
  if (extra) w.Flag(",\"CallSus\":", e.call_sus);
  w.Float(",\"Lat\":", e.lat, 6);
  w.Float(",\"Long\":", e.lon, 6);
  w.Int(",\"PosTime\":", e.pos_ms);
  w.Flag(",\"Mlat\":", e.mlat);
  w.Flag(",\"Tisb\":", e.tisb);
  w.Flag(",\"Sat\":", e.sat);
  w.Float(",\"Spd\":", e.spd, 1);
  if (extra) w.Int(",\"SpdTyp\":", 0);
  w.Float(",\"Trak\":", e.trak, 1);
  if (extra) w.Flag(",\"TrkH\":", false);
  w.Text(",\"Type\":", e.type);
  w.Text(",\"Mdl\":", e.mdl);
  if (extra) {
    w.Text(",\"Man\":", e.man);
    w.Text(",\"CNum\":", e.cnum);
  }
  w.Text(",\"From\":", e.from);
  w.Text(",\"To\":", e.to);
  w.Text(",\"Op\":", e.op);
  if (extra) w.Text(",\"OpIcao\":", e.op_icao);
  w.Text(",\"Sqk\":", e.sqk);
  w.Int(",\"Vsi\":", e.vsi);
  if (extra) {
    w.Int(",\"VsiT\":", 0);
    w.Int(",\"WTC\":", e.wtc);
    w.Int(",\"Species\":", 1);
    w.Text(",\"Engines\":", e.engines);
    w.Int(",\"EngType\":", e.engine_type);
    w.Flag(",\"Mil\":", false);
    w.Text(",\"Cou\":", e.cou);
    w.Flag(",\"Interested\":", false);
    w.Int(",\"FlightsCount\":", e.flights_count);
  }
  w.Flag(",\"Gnd\":", e.gnd);
  if (extra) {
    w.Int(",\"Trt\":", e.trt);
    w.Text(",\"Year\":", e.year);
    // The trail is one flat array of latitude, longitude and time in turn, so two points give six
    // numbers and no points give []. trail_points must not exceed what trail holds, as the loop
    // does not check it.
    w.Raw(",\"Cos\":[");
    for (int k = 0; k < e.trail_points; ++k) {
      const Entry::Point& p = e.trail[static_cast<size_t>(k)];
      if (k > 0) w.Raw(",");
      w.Number(p.lat, 6);
      w.Raw(",");
      w.Number(p.lon, 6);
      w.Raw(",");
      w.Whole(p.ms);
    }
    w.Raw("]");
  }
  w.Raw("}");
}

// Closes the array before adding the totals, so each key here can begin with a comma. last_dv goes
// out between quotes, as a string, unlike the numbers around it.
void WriteTail(Writer& w, bool extra, const Frame& f) {
  w.Raw("]");
  if (extra) {
    w.Int(",\"totalAc\":", f.total_ac);
    w.Raw(",\"lastDv\":\"");
    w.Whole(f.last_dv);
    w.Raw("\"");
    w.Int(",\"shtTrlSec\":", 65);
    w.Int(",\"stm\":", f.stm);
  }
  w.Raw("}");
}

}  // namespace feedprobe::sim
