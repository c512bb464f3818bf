// decode_loop: decodes every line of a corpus with
// feedprobe::vrs::DecodeMessage, over and over, and nothing else: a steady
// workload for profilers (perf record, valgrind --tool=callgrind), without the
// start-up of fp_bench.
//
//   decode_loop CORPUS PASSES [fresh]
//
// With "fresh", each line is decoded into a new message, as feed-probe's
// parser does when it has no spare; otherwise one message is decoded into
// again and again. DecodeHints are kept from line to line, as the parser
// keeps them. Prints the bytes decoded. Exit status 2 for bad
// arguments, 1 if a line does not decode.
#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "bench/corpus.h"
#include "feedprobe/vrs/decode.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fputs("usage: decode_loop CORPUS PASSES [fresh]\n", stderr);
    return 2;
  }
  const std::string_view count(argv[2]);
  size_t passes = 0;
  std::from_chars(count.data(), count.data() + count.size(), passes);
  const bool fresh = argc == 4 && std::string_view(argv[3]) == "fresh";
  std::optional<feedprobe::bench::Corpus> corpus =
      feedprobe::bench::MakeCorpus(argv[1]);
  if (!corpus) {
    std::fputs("decode_loop: unknown corpus\n", stderr);
    return 2;
  }
  size_t bytes = 0;
  auto msg = std::make_unique<feedprobe::vrs::VRSMessage>();
  feedprobe::vrs::DecodeHints hints;
  for (size_t pass = 0; pass < passes; ++pass) {
    for (std::string_view line : corpus->lines) {
      if (fresh) msg = std::make_unique<feedprobe::vrs::VRSMessage>();
      if (feedprobe::Error err =
              feedprobe::vrs::DecodeMessage(line, msg.get(), {}, &hints);
          !err.ok()) {
        std::fprintf(stderr, "decode_loop: %s\n",
                     std::string(err.message()).c_str());
        return 1;
      }
      bytes += line.size();
    }
  }
  std::printf("%zu bytes\n", bytes);
  return 0;
}
