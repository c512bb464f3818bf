// DecodeMessage fills a VRSMessage straight from the text of one JSON
// document (one trimmed feed line), without building a document tree.
//
// The decoder is strict and schema-directed:
//  - the text must hold exactly one JSON value with only JSON white space
//    (space, tab, CR, LF) around it; the whole document is validated,
//    members no field takes included; arrays and objects nest at most
//    kMaxNesting deep, the outermost counting as one;
//  - the top-level value is an object (or null, leaving the message empty);
//  - keys are matched after their escapes are decoded, exactly first, then
//    under Unicode simple case folding; unknown members are validated and
//    passed over;
//  - members apply in document order; null leaves a field unchanged, and
//    null for "acList" empties the list; a second "acList" decodes over the
//    entries of the first, position by position, and the list takes the
//    second array's length;
//  - text fields take only strings (invalid UTF-8 bytes and unpaired
//    surrogate escapes become U+FFFD), float fields any number (correctly
//    rounded; overflow fails, underflow gives 0), integer fields only whole
//    numbers without fraction or exponent within int64, flags only
//    true/false, "acList" only an array of objects or nulls.
// Any violation fails the whole document.
#ifndef FP_INTERNAL_VRS_DECODE_H_
#define FP_INTERNAL_VRS_DECODE_H_

#include <cstddef>
#include <limits>
#include <string_view>

#include "internal/errors/error.h"
#include "internal/vrs/message.h"

namespace vrs {

inline constexpr int kMaxNesting = 10000;

// Decodes text into *msg, which must be empty (freshly constructed) on
// entry. On failure the returned error says why and *msg holds an
// unspecified partial result that the caller must discard.
fp::Error DecodeMessage(std::string_view text, VRSMessage* msg);

}  // namespace vrs

#endif  // FP_INTERNAL_VRS_DECODE_H_
