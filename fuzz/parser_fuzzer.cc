// Fuzzes feedprobe::vrs::Parser over a scripted reader: the input gives both a
// byte stream and how the reader hands it out (chunk sizes, a read error or an
// early end of stream at any point), plus the parser's options.
//
// Input layout:
//   byte 0       options (see Options below)
//   byte 1       bits 0-5: n, the number of script entries; bit 6: an
//                unfinished last line at end of stream is decoded
//                (ParserOptions::decode_unfinished_last_line); bit 7: counts
//                with ParserStats
//   2n bytes     entries, little-endian 16 bits each: bits 0-13 the chunk
//                length (cut to the stream left), bit 14 "fail after this
//                chunk", bit 15 the failure is end of stream rather than a
//                read error
//   the rest     the stream; whatever the entries leave is one last chunk
//                (or, by option, one chunk per byte), then end of stream
//                (or, by option, a read error)
// Inputs shorter than the header are read with whatever they have.
//
// The messages the parser yields must be exactly those of decoding, one by
// one, the complete lines delivered before the first failure (cut after each
// '\n', trimmed of Unicode white space, blank, oversized and undecodable
// lines passed over; by option, when the failure is end of stream, the bytes
// after the last '\n' too, and bytes after it over the line cap count as an
// oversized line whatever the failure), and the error it ends with must be that
// failure itself (or end of stream). ParseStream, by option, must send the same
// messages and wrap the same error. With ParserStats its counts must be those
// of the model: every byte delivered, every line once, by what became of it.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feedprobe/error.h"
#include "feedprobe/vrs/decode.h"
#include "feedprobe/vrs/encode.h"
#include "feedprobe/vrs/parser.h"
#include "fuzz/check.h"
#include "src/text/space.h"
#include "support/testing/fake_reader.h"

namespace {

using feedprobe::fuzz::Check;
using feedprobe::fuzz::Escape;

// Line caps around the reader's 4096-byte buffer and a few tiny ones.
constexpr size_t kLineCaps[] = {1, 2, 16, 100, 4095, 4096, 4097, 10000};

struct Options {
  bool small_line_cap;  // bit 0; the cap is kLineCaps[bits 1-3]
  size_t line_cap;
  bool small_budget;   // bit 4: a budget of about two aircraft
  bool fail_at_end;    // bit 5: a read error instead of end of stream
  bool parse_stream;   // bit 6: ParseStream instead of ReadMessage
  bool bytewise_rest;  // bit 7: the last chunk one byte at a time

  explicit Options(uint8_t b)
      : small_line_cap(b & 1),
        line_cap(kLineCaps[(b >> 1) & 7]),
        small_budget(b & 0x10),
        fail_at_end(b & 0x20),
        parse_stream(b & 0x40),
        bytewise_rest(b & 0x80) {}
};

std::string Json(const feedprobe::vrs::VRSMessage& msg) {
  std::string out;
  feedprobe::vrs::AppendJSON(&out, msg);
  return out;
}

std::string Describe(std::string_view stream, size_t index,
                     const std::vector<feedprobe::vrs::VRSMessage>& want,
                     const feedprobe::vrs::VRSMessage* got) {
  std::string d = "stream: " + Escape(stream) +
                  "\nmessage index: " + std::to_string(index) + " of " +
                  std::to_string(want.size());
  if (index < want.size()) d += "\nwant: " + Escape(Json(want[index]));
  if (got) d += "\ngot:  " + Escape(Json(*got));
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const Options opts(in.empty() ? 0 : static_cast<uint8_t>(in[0]));
  in.remove_prefix(in.empty() ? 0 : 1);
  const uint8_t script_byte = in.empty() ? 0 : static_cast<uint8_t>(in[0]);
  size_t entries = script_byte % 64;
  const bool unfinished = script_byte & 0x40;
  const bool count = script_byte & 0x80;
  in.remove_prefix(in.empty() ? 0 : 1);
  entries = std::min(entries, in.size() / 2);
  const std::string_view script = in.substr(0, 2 * entries);
  const std::string_view stream = in.substr(2 * entries);

  const feedprobe::Error injected =
      feedprobe::Error::New("injected read error");
  feedprobe::FakeReader reader;
  // The bytes the parser may see: those before the first failure.
  std::string_view delivered = stream;
  feedprobe::Error want_err = feedprobe::Error::EndOfStream();
  size_t pos = 0;
  bool failed = false;
  for (size_t i = 0; i < entries && !failed; ++i) {
    const unsigned e = static_cast<uint8_t>(script[2 * i]) |
                       unsigned{static_cast<uint8_t>(script[2 * i + 1])} << 8;
    const size_t n = std::min<size_t>(e & 0x3FFF, stream.size() - pos);
    reader.Add(std::string(stream.substr(pos, n)));
    pos += n;
    if (e & 0x4000) {
      failed = true;
      want_err = (e & 0x8000) ? feedprobe::Error::EndOfStream() : injected;
      reader.Fail(want_err);
      delivered = stream.substr(0, pos);
    }
  }
  // The bytes after a failure stay scripted: none may reach a message.
  reader.AddChunked(stream.substr(pos),
                    opts.bytewise_rest ? 1 : stream.size() - pos + 1);
  if (!failed && opts.fail_at_end) {
    want_err = injected;
    reader.Fail(want_err);
  }

  feedprobe::vrs::ParserOptions popts;
  popts.decode_unfinished_last_line = unfinished;
  if (opts.small_line_cap) popts.max_line_bytes = opts.line_cap;
  if (opts.small_budget) {
    popts.decode.max_decoded_bytes = sizeof(feedprobe::vrs::VRSMessage) +
                                     2 * sizeof(feedprobe::vrs::VRSAircraft) +
                                     32;
  }

  feedprobe::vrs::ParserStats stats;
  size_t decodes = 0;
  if (count) {
    popts.stats = &stats;
    stats.decode_time = [&decodes](std::chrono::nanoseconds) { ++decodes; };
  }

  // The model: every complete line, one by one.
  std::vector<feedprobe::vrs::VRSMessage> want;
  const bool last_line = unfinished && want_err.IsEndOfStream();
  uint64_t lines = 0, blank = 0, undecodable = 0, oversized = 0;
  for (size_t start = 0; start < delivered.size();) {
    size_t nl = delivered.find('\n', start);
    if (nl == std::string_view::npos) {
      // Unfinished: dropped, but for one over the cap, which was passed
      // over as it passed it.
      if (!last_line) {
        if (delivered.size() - start > popts.max_line_bytes) {
          ++lines;
          ++oversized;
        }
        break;
      }
      nl = delivered.size() - 1;
    }
    const std::string_view line = delivered.substr(start, nl + 1 - start);
    start = nl + 1;
    ++lines;
    if (line.size() > popts.max_line_bytes) {
      ++oversized;
      continue;
    }
    const std::string_view text = feedprobe::TrimSpace(line);
    if (text.empty()) {
      ++blank;
      continue;
    }
    feedprobe::vrs::VRSMessage msg;
    if (!feedprobe::vrs::DecodeMessage(text, &msg, popts.decode).ok()) {
      ++undecodable;
      continue;
    }
    want.push_back(std::move(msg));
  }
  // Run once the parser has met its failure.
  const auto check_counts = [&] {
    if (!count) return;
    Check(stats.bytes == delivered.size() && stats.lines == lines &&
              stats.blank == blank && stats.undecodable == undecodable &&
              stats.oversized == oversized &&
              decodes == want.size() + undecodable,
          "the parser counts every byte and line by what became of it", [&] {
            return "stream: " + Escape(stream) + "\nwant bytes " +
                   std::to_string(delivered.size()) + " lines " +
                   std::to_string(lines) + " blank " + std::to_string(blank) +
                   " undecodable " + std::to_string(undecodable) +
                   " oversized " + std::to_string(oversized) + "\ngot  bytes " +
                   std::to_string(stats.bytes) + " lines " +
                   std::to_string(stats.lines) + " blank " +
                   std::to_string(stats.blank) + " undecodable " +
                   std::to_string(stats.undecodable) + " oversized " +
                   std::to_string(stats.oversized) + " decodes " +
                   std::to_string(decodes);
          });
  };

  std::unique_ptr<feedprobe::vrs::Parser> parser =
      feedprobe::vrs::NewParser(&reader, "fuzz", popts);
  if (!opts.parse_stream) {
    for (size_t i = 0;; ++i) {
      feedprobe::Result<std::unique_ptr<feedprobe::vrs::VRSMessage>> r =
          parser->ReadMessage();
      if (!r.err.ok()) {
        Check(r.value == nullptr, "a failed ReadMessage hands out no message",
              [&] { return Describe(stream, i, want, r.value.get()); });
        Check(i == want.size(), "the parser yields every message it should",
              [&] { return Describe(stream, i, want, nullptr); });
        Check(r.err.SameAs(want_err),
              "ReadMessage ends with the reader's error itself", [&] {
                return "stream: " + Escape(stream) +
                       "\nwant: " + Escape(want_err.message()) +
                       "\ngot:  " + Escape(r.err.message());
              });
        check_counts();
        break;
      }
      Check(r.value != nullptr, "a message comes with a successful read",
            [&] { return Describe(stream, i, want, nullptr); });
      Check(i < want.size() && *r.value == want[i],
            "the parser yields the messages of the complete lines",
            [&] { return Describe(stream, i, want, r.value.get()); });
    }
    return 0;
  }

  feedprobe::vrs::MessageQueue msgs(want.size() + 1);
  feedprobe::vrs::ErrorQueue errs(1);
  parser->ParseStream(&msgs, &errs);
  for (size_t i = 0;; ++i) {
    std::optional<std::unique_ptr<feedprobe::vrs::VRSMessage>> got =
        msgs.TryReceive();
    if (!got) {
      Check(i == want.size(), "ParseStream sends every message it should",
            [&] { return Describe(stream, i, want, nullptr); });
      break;
    }
    Check(*got != nullptr && i < want.size() && **got == want[i],
          "ParseStream sends the messages of the complete lines",
          [&] { return Describe(stream, i, want, got->get()); });
  }
  check_counts();
  std::optional<feedprobe::Error> err = errs.TryReceive();
  if (want_err.IsEndOfStream()) {
    Check(!err, "ParseStream ends at end of stream without a word", [&] {
      return "stream: " + Escape(stream) +
             "\ngot: " + Escape(err ? err->message() : "");
    });
  } else {
    Check(err && err->Unwrap().SameAs(want_err) &&
              err->message() == "VRS parser error from fuzz: " +
                                    std::string(want_err.message()),
          "ParseStream sends the read error, wrapped", [&] {
            return "stream: " + Escape(stream) +
                   "\ngot: " + Escape(err ? err->message() : "(nothing)");
          });
  }
  return 0;
}
