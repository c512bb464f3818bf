// AppendPadded: text filled with blanks on the right to a width in code
// points, as printf's %-8s does for ASCII. Numbers have their own appenders
// (number.h).
//
// It sits on the hot path of the per-message report: it writes into *out
// with no allocation beyond the string's own growth. It cannot fail; *out
// must not be null.
#ifndef FEEDPROBE_SUPPORT_TEXT_FORMAT_H_
#define FEEDPROBE_SUPPORT_TEXT_FORMAT_H_

#include <string>
#include <string_view>

namespace feedprobe::text {

// text unchanged, then blanks until it is at least width Unicode code points
// wide; a byte that is not part of a valid UTF-8 sequence counts as one code
// point. A width of 0 or less asks for no filling.
void AppendPadded(std::string* out, std::string_view text, int width);

}  // namespace feedprobe::text

#endif  // FEEDPROBE_SUPPORT_TEXT_FORMAT_H_
