// AppendJSON writes a VRSMessage as one line of JSON that DecodeMessage
// reads back as an equal message: {"acList":[...]} with every aircraft an
// object of all 22 keys in field order, numbers in shortest round-trip form
// and strings escaped as JSON needs.
//
// Integer fields are written in plain digits. Float fields are written as
// JavaScript's JSON.stringify writes numbers (Number.prototype.toString):
// the fewest digits that read back as the same double, in plain notation
// from 1e-6 up to below 1e21 ("0.000001", "123456789012345680000") and in
// exponent notation beyond ("1e-7", "1.2345678901234568e+21"), except that
// negative zero is written "-0", so that it too reads back as itself.
//
// With EncodeOptions::set_only, each aircraft holds only the keys of the
// fields it has set (VRSAircraft::set_fields), still in field order, so that
// a decoded line of changed values is written as it came, its keys spelt as
// the record spells them and its values normalised as above; decoding that
// line gives the same values and the same fields set.
#ifndef FEEDPROBE_VRS_ENCODE_H_
#define FEEDPROBE_VRS_ENCODE_H_

#include "feedprobe/export.h"

#include <string>
#include <string_view>

#include "feedprobe/vrs/message.h"

namespace feedprobe::vrs {

/// Appends the JSON text of msg, without a newline, to *out. Text that is
/// not valid UTF-8 is written with each invalid byte as U+FFFD; a float that
/// is not finite (decoding never yields one) is written as null.
FEEDPROBE_EXPORT void AppendJSON(std::string* out, const VRSMessage& msg);

/// How AppendJSON writes. The defaults write as the overload above does.
struct EncodeOptions {
  /// Write only the fields each aircraft has set ("{}" for one with none),
  /// instead of all 22.
  bool set_only = false;
};

/// The same, as options say.
FEEDPROBE_EXPORT void AppendJSON(std::string* out, const VRSMessage& msg,
                                 const EncodeOptions& options);

/// Appends s as a JSON string literal, quotes included.
FEEDPROBE_EXPORT void AppendJSONString(std::string* out, std::string_view s);

}  // namespace feedprobe::vrs

#endif  // FEEDPROBE_VRS_ENCODE_H_
