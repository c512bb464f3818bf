// print_aircraft: prints the ICAO address and altitude of every aircraft in
// a captured VRS feed (the file named by the argument, or standard input),
// one aircraft a line: "4CA2D1 37000", or "4CA2D1 -" when the altitude is
// not known.
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include <feedprobe/io/fd_reader.h>
#include <feedprobe/vrs/parser.h>

int main(int argc, char** argv) {
  std::unique_ptr<feedprobe::FdReader> reader;
  if (argc > 1) {
    auto [file, err] = feedprobe::FdReader::Open(argv[1]);
    if (!err.ok()) {
      std::fprintf(stderr, "print_aircraft: %s\n",
                   std::string(err.message()).c_str());
      return 1;
    }
    reader = std::move(file);
  } else {
    reader = feedprobe::FdReader::Borrow(0, "stdin");
  }

  // Lines that are blank or do not decode are passed over.
  std::unique_ptr<feedprobe::vrs::Parser> parser =
      feedprobe::vrs::NewParser(reader.get(), "capture");
  for (;;) {
    auto [msg, err] = parser->ReadMessage();
    if (err.IsEndOfStream()) return 0;
    if (!err.ok()) {
      std::fprintf(stderr, "print_aircraft: %s\n",
                   std::string(err.message()).c_str());
      return 1;
    }
    for (const feedprobe::vrs::VRSAircraft& a : msg->AcList) {
      auto [icao, bad] = a.GetICAO24();
      if (!bad.ok()) {
        std::fprintf(stderr, "%s\n", std::string(bad.message()).c_str());
      } else if (a.HasAltitude()) {
        std::printf("%06X %lld\n", icao,
                    static_cast<long long>(a.GetAltitude()));
      } else {
        std::printf("%06X -\n", icao);
      }
    }
  }
}
