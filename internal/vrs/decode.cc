#include "internal/vrs/decode.h"

namespace vrs {

// Placeholder until the decoder lands.
fp::Error DecodeMessage(std::string_view, VRSMessage*) {
  return fp::Error::New("not implemented");
}

}  // namespace vrs
