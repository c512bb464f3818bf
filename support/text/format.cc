#include "support/text/format.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <system_error>

#include "src/text/utf8.h"

namespace feedprobe::text {
namespace {

// Appends text after filling with blanks to width, as one growth of *out.
void AppendRight(std::string* out, std::string_view text, int width) {
  if (width > 0 && text.size() < static_cast<size_t>(width)) {
    out->append(static_cast<size_t>(width) - text.size(), ' ');
  }
  out->append(text);
}

// Digits before the point of the largest finite double (about 1.8e308), plus
// a sign and the point itself.
constexpr size_t kMaxFixedOverhead = 309 + 2;
// Enough for every finite double at the precisions the system prints; larger
// precisions go straight into the output string.
constexpr size_t kFixedBuffer = 384;

}  // namespace

void AppendInt(std::string* out, int64_t v, int width) {
  char buf[24];  // "-9223372036854775808" is 20 characters
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // cannot overflow this buffer
  AppendRight(out, std::string_view(buf, static_cast<size_t>(end - buf)),
              width);
}

void AppendHex(std::string* out, uint64_t v, int width) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char buf[16];
  char* p = buf + sizeof buf;
  do {
    *--p = kDigits[v & 0xF];
    v >>= 4;
  } while (v != 0);
  const size_t len = static_cast<size_t>(buf + sizeof buf - p);
  if (width > 0 && len < static_cast<size_t>(width)) {
    out->append(static_cast<size_t>(width) - len, '0');
  }
  out->append(p, len);
}

void AppendFixed(std::string* out, double v, int precision, int width) {
  if (std::isnan(v)) {
    AppendRight(out, "NaN", width);
    return;
  }
  if (std::isinf(v)) {
    AppendRight(out, v < 0 ? "-Inf" : "+Inf", width);
    return;
  }
  if (precision < 0) precision = 0;
  const size_t bound = kMaxFixedOverhead + static_cast<size_t>(precision);
  if (bound <= kFixedBuffer) {
    char buf[kFixedBuffer];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v,
                                         std::chars_format::fixed, precision);
    (void)ec;  // bound covers every finite value
    AppendRight(out, std::string_view(buf, static_cast<size_t>(end - buf)),
                width);
    return;
  }
  // A precision this large is never on the hot path: write in place, then
  // shift in the blanks.
  const size_t start = out->size();
  out->resize(start + bound);
  char* first = out->data() + start;
  const auto [end, ec] = std::to_chars(first, first + bound, v,
                                       std::chars_format::fixed, precision);
  (void)ec;
  const size_t len = static_cast<size_t>(end - first);
  out->resize(start + len);
  if (width > 0 && len < static_cast<size_t>(width)) {
    out->insert(start, static_cast<size_t>(width) - len, ' ');
  }
}

void AppendPadded(std::string* out, std::string_view text, int width) {
  out->append(text);
  if (width <= 0 || text.size() >= 4 * static_cast<size_t>(width)) {
    return;  // at least width code points for certain
  }
  const size_t count = utf8::CountCodePoints(text);
  if (count < static_cast<size_t>(width)) {
    out->append(static_cast<size_t>(width) - count, ' ');
  }
}

}  // namespace feedprobe::text
