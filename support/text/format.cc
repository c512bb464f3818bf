/*
 * Copies the text whole, then adds blanks only when the count from utf8::CountCodePoints falls
 * short of the width.
 */
#include "support/text/format.h"

#include <cstddef>

#include "feedprobe/text/utf8.h"

namespace feedprobe::text {

void AppendPadded(std::string* out, std::string_view text, int width) {
  out->append(text);
  // A code point takes at most four bytes, so at width 8 a text of 32 bytes skips the count.
  if (width <= 0 || text.size() >= 4 * static_cast<size_t>(width)) {
    return;  // at least width code points for certain
  }
  const size_t count = utf8::CountCodePoints(text);
  if (count < static_cast<size_t>(width)) {
    out->append(static_cast<size_t>(width) - count, ' ');
  }
}

}  // namespace feedprobe::text
