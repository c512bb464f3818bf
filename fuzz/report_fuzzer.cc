// Fuzzes feed_probe::Report::Append with arbitrary messages: the input decoded
// as a feed line when it is one, else a message of a few aircraft built from
// the bytes directly (any Icao, any float including NaN and infinities, any
// integer, any callsign bytes).
//
// The message is reported ten times over, so that the statistics line comes
// too, by one report with masking on and one with it off. Every report must
// start with its message line, end with the rule line and have one line per
// shown aircraft; with masking on it must hold no control character (C0
// other than the newline, DEL, or a C1 control as UTF-8).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "cmd/feed-probe/report.h"
#include "feedprobe/text/utf8.h"
#include "feedprobe/vrs/decode.h"
#include "feedprobe/vrs/message.h"
#include "fuzz/check.h"

namespace {

using feed_probe::Report;
using feedprobe::fuzz::Check;
using feedprobe::fuzz::Escape;

constexpr int kReports = 10;

double AnyDouble(FuzzedDataProvider* fdp) {
  return std::bit_cast<double>(fdp->ConsumeIntegral<uint64_t>());
}

feedprobe::vrs::VRSMessage Build(FuzzedDataProvider* fdp) {
  feedprobe::vrs::VRSMessage msg;
  const size_t n = fdp->ConsumeIntegralInRange<size_t>(0, 5);
  for (size_t i = 0; i < n && fdp->remaining_bytes() > 0; ++i) {
    feedprobe::vrs::VRSAircraft a;
    a.Icao = fdp->ConsumeRandomLengthString(12);
    a.Call = fdp->ConsumeRandomLengthString(24);
    a.Lat = AnyDouble(fdp);
    a.Long = AnyDouble(fdp);
    a.Alt = fdp->ConsumeIntegral<int64_t>();
    a.GAlt = fdp->ConsumeIntegral<int64_t>();
    a.Spd = AnyDouble(fdp);
    a.Trak = AnyDouble(fdp);
    a.Vsi = fdp->ConsumeIntegral<int64_t>();
    a.Gnd = fdp->ConsumeBool();
    a.Mlat = fdp->ConsumeBool();
    a.Tisb = fdp->ConsumeBool();
    a.Sat = fdp->ConsumeBool();
    a.PosTime = fdp->ConsumeIntegral<int64_t>();
    msg.AcList.push_back(std::move(a));
  }
  return msg;
}

size_t Count(std::string_view s, char c) {
  size_t n = 0;
  for (const char x : s) n += x == c;
  return n;
}

void CheckReport(std::string_view out, const feedprobe::vrs::VRSMessage& msg,
                 int number, bool masked) {
  const size_t n = msg.AcList.size();
  const auto ctx = [&] {
    return std::string("mask_controls: ") + (masked ? "on" : "off") +
           "\nmessage number: " + std::to_string(number) +
           "\nreport: " + Escape(out);
  };
  Check(!out.empty(), "a report is never empty", ctx);
  Check(out.starts_with("Message "), "a report starts with \"Message \"", ctx);
  constexpr std::string_view kRule =
      "----------------------------------------\n";
  static_assert(kRule.size() == 41 && kRule == feed_probe::kRuleLine);
  Check(out.ends_with(kRule), "a report ends with the rule line", ctx);

  // "Message N: K aircraft\n"
  char first[64];
  const int len = std::snprintf(first, sizeof first,
                                "Message %d: %zu aircraft\n", number, n);
  Check(out.starts_with(std::string_view(first, static_cast<size_t>(len))),
        "a report starts with its message line",
        [&] { return ctx() + "\nwant: " + Escape(first); });
  if (n > 3) {
    char more[64];
    const int more_len = std::snprintf(
        more, sizeof more, "\n  ... and %zu more aircraft\n", n - 3);
    Check(out.find(std::string_view(more, static_cast<size_t>(more_len))) !=
              std::string_view::npos,
          "a long list ends with the count of the others", ctx);
  }
  if (!masked) return;

  for (std::string_view rest = out; !rest.empty();) {
    const auto at = [&] {
      return ctx() + "\nat offset " + std::to_string(out.size() - rest.size());
    };
    const auto b = static_cast<unsigned char>(rest[0]);
    Check((b >= 0x20 || b == '\n') && b != 0x7F,
          "a masked report holds no C0 control other than the newline, and "
          "no DEL",
          at);
    const feedprobe::utf8::Rune r = feedprobe::utf8::Decode(rest);
    Check(!r.valid || r.cp < 0x80 || r.cp > 0x9F,
          "a masked report holds no C1 control", at);
    rest.remove_prefix(static_cast<size_t>(r.len));
  }
  const size_t lines = 1 + std::min<size_t>(n, 3) + (n > 3 ? 1 : 0) +
                       (number % 10 == 0 ? 1 : 0) + 1;
  Check(Count(out, '\n') == lines, "a masked report has one line per item",
        [&] { return ctx() + "\nwant lines: " + std::to_string(lines); });
}

void Run(const feedprobe::vrs::VRSMessage& msg, int64_t elapsed_ns,
         bool masked) {
  const Report::Clock::time_point start{};
  Report report(start, {.mask_controls = masked}, [start, elapsed_ns] {
    return start + std::chrono::nanoseconds(elapsed_ns);
  });
  std::string out;
  for (int i = 1; i <= kReports; ++i) {
    out.clear();
    report.Append(msg, &out);
    CheckReport(out, msg, i, masked);
    Check(report.message_count() == i &&
              report.aircraft_count() ==
                  i * static_cast<int64_t>(msg.AcList.size()),
          "the counters count every message and aircraft");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  feedprobe::vrs::VRSMessage msg;
  int64_t elapsed_ns = static_cast<int64_t>(size) * 987'654'321;
  if (!feedprobe::vrs::DecodeMessage(text, &msg).ok()) {
    FuzzedDataProvider fdp(data, size);
    // The monotonic clock never runs back from the start.
    elapsed_ns = fdp.ConsumeIntegralInRange<int64_t>(
        0, std::numeric_limits<int64_t>::max());
    msg = Build(&fdp);
  }
  Run(msg, elapsed_ns, /*masked=*/true);
  Run(msg, elapsed_ns, /*masked=*/false);
  return 0;
}
