// gen_corpus: writes lines of a benchmark corpus to a file, for the end to
// end benchmark to serve.
//
//   gen_corpus CORPUS LINES FILE
//
// CORPUS is one of the names in bench/corpus.h; the same
// arguments give the same bytes. Exit status 0 on success, 1 when the file
// cannot be written, 2 for bad arguments.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "bench/corpus.h"
#include "support/io/write.h"

namespace {

int Usage() {
  std::fputs(
      "usage: gen_corpus CORPUS LINES FILE (busy, small, huge, numbers, "
      "shuffled, mixedcase, subset)\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return Usage();
  const std::string_view count(argv[2]);
  size_t lines = 0;
  const auto [end, ec] =
      std::from_chars(count.data(), count.data() + count.size(), lines);
  if (ec != std::errc() || end != count.data() + count.size() || lines == 0) {
    return Usage();
  }
  std::optional<feedprobe::bench::Corpus> corpus =
      feedprobe::bench::MakeCorpus(argv[1], lines);
  if (!corpus) return Usage();
  const int fd = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(argv[3]);
    return 1;
  }
  const bool ok = feedprobe::WriteAll(fd, corpus->text);
  if (close(fd) != 0 || !ok) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
