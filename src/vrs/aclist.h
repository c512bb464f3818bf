// CarriesAcList: whether a feed document that decoded has its "acList" as
// an array, empty or not, which is what makes it a message of the feed
// rather than a heartbeat ({}), null, {"acList":null} or a document of some
// other service.
//
// The decoder fills the same empty list for all of those, so LineDecoder
// asks this only of documents that decoded to no aircraft: one more pass
// over a document that is known to be valid JSON, without allocating. Keys
// are matched as the decoder matches them: escapes decoded, exactly or
// under Unicode simple case folding (so "ACLIST", "aclist" and
// "acli\u017ft", with U+017F LATIN SMALL LETTER LONG S, which folds to "s",
// all name it). Members apply in document order, so the last "acList"
// member decides: an array, or null, which empties the list.
#ifndef FEEDPROBE_SRC_VRS_ACLIST_H_
#define FEEDPROBE_SRC_VRS_ACLIST_H_

#include <string_view>

namespace feedprobe::vrs {

// doc: the trimmed text of a line that DecodeMessage accepted.
bool CarriesAcList(std::string_view doc);

}  // namespace feedprobe::vrs

#endif  // FEEDPROBE_SRC_VRS_ACLIST_H_
