// decode_replay: runs the decoder's fuzz target over saved inputs without
// libFuzzer, and prints what each decodes to, so that two builds (x86-64 and
// aarch64 under an emulator, SIMD and portable scanning) can be compared.
//
// Usage: decode_replay FILE_OR_DIR...
// The files of each directory are taken in name order. For each input the
// fuzz target's checks run first (a broken invariant prints its report and
// aborts); then one line goes to standard output: the file's name, a tab,
// and either the message as AppendJSON writes it or "error: " and the
// decoding error, escaped to one line. Exit status: 0, or 1 when an input
// cannot be read.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "feedprobe/vrs/decode.h"
#include "feedprobe/vrs/encode.h"
#include "feedprobe/vrs/message.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

// The input in a buffer of exactly its size, as libFuzzer hands it over.
bool Replay(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "decode_replay: cannot read %s\n", path.c_str());
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()),
                         bytes.size());

  feedprobe::vrs::VRSMessage msg;
  const feedprobe::Error err = feedprobe::vrs::DecodeMessage(
      std::string_view(bytes.data(), bytes.size()), &msg);
  std::string line = path.filename().string() + '\t';
  if (!err.ok()) {
    line += "error: " + feedprobe::fuzz::Escape(err.message());
  } else {
    feedprobe::vrs::AppendJSON(&line, msg);
  }
  line += '\n';
  return std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: decode_replay FILE_OR_DIR...\n");
    return 2;
  }
  bool ok = true;
  for (int i = 1; i < argc; ++i) {
    const fs::path arg = argv[i];
    std::error_code ec;
    if (!fs::is_directory(arg, ec)) {
      ok = Replay(arg) && ok;
      continue;
    }
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(arg, ec)) {
      if (e.is_regular_file()) files.push_back(e.path());
    }
    if (ec) {
      std::fprintf(stderr, "decode_replay: cannot list %s\n", arg.c_str());
      ok = false;
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) ok = Replay(f) && ok;
  }
  return ok && std::fflush(stdout) == 0 ? 0 : 1;
}
