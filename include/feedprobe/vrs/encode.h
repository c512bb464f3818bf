// AppendJSON writes a VRSMessage as one line of JSON that DecodeMessage
// reads back as an equal message: {"acList":[...]} with every aircraft an
// object of all 22 keys in field order, numbers in shortest round-trip form
// and strings escaped as JSON needs.
#ifndef FEEDPROBE_VRS_ENCODE_H_
#define FEEDPROBE_VRS_ENCODE_H_

#include <string>
#include <string_view>

#include "feedprobe/vrs/message.h"

namespace feedprobe::vrs {

// Appends the JSON text of msg, without a newline, to *out. Text that is
// not valid UTF-8 is written with each invalid byte as U+FFFD; a float that
// is not finite (decoding never yields one) is written as null.
void AppendJSON(std::string* out, const VRSMessage& msg);

// Appends s as a JSON string literal, quotes included.
void AppendJSONString(std::string* out, std::string_view s);

}  // namespace feedprobe::vrs

#endif  // FEEDPROBE_VRS_ENCODE_H_
