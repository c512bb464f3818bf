// Writes the type stub of the extension, _feedprobe.pyi, from its template
// (python/feedprobe/_feedprobe.pyi.in): the line "@AIRCRAFT_FIELDS@"
// becomes a property of Aircraft per field of the library's table, with its
// type and docstring as the extension defines them, so that the stub names
// every field the build has.
//
// Usage: stub_gen TEMPLATE OUTPUT
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "python/src/field_types.h"

namespace {

constexpr std::string_view kMarker = "@AIRCRAFT_FIELDS@";

// The properties, each line indented as indent.
std::string Properties(const std::string& indent) {
  std::string out;
  auto add = [&](const char* name, const char* doc, const char* type) {
    out += indent + "@property\n";
    out += indent + "def " + name + "(self) -> " + type + ":\n";
    out += indent + "    \"\"\"" +
           feedprobe::python::FieldDocText(name, doc, type) + "\"\"\"\n";
  };
#define FP_PROPERTY(type, name, doc) \
  add(#name, doc, feedprobe::python::PyTypeName<type>());
  FEEDPROBE_VRS_AIRCRAFT_FIELDS(FP_PROPERTY)
#undef FP_PROPERTY
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: stub_gen TEMPLATE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "stub_gen: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream out;
  std::string line;
  bool found = false;
  while (std::getline(in, line)) {
    const size_t at = line.find(kMarker);
    if (at == std::string::npos) {
      out << line << '\n';
    } else {
      out << Properties(line.substr(0, at));
      found = true;
    }
  }
  if (!found) {
    std::cerr << "stub_gen: " << argv[1] << " has no line " << kMarker << "\n";
    return 1;
  }
  // Written whole, under a new name first, so that a failed run leaves no
  // half stub behind.
  const std::string tmp = std::string(argv[2]) + ".tmp";
  std::ofstream file(tmp, std::ios::trunc);
  file << out.str();
  file.close();
  if (!file || std::rename(tmp.c_str(), argv[2]) != 0) {
    std::cerr << "stub_gen: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
