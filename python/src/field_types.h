// What the Python side says of each aircraft field, from the library's
// table (feedprobe/vrs/aircraft_fields.h): its Python type and its
// docstring. Without pybind11, so that the type stub's generator
// (stub_gen.cc) says the same as the extension.
#ifndef FEEDPROBE_PYTHON_SRC_FIELD_TYPES_H_
#define FEEDPROBE_PYTHON_SRC_FIELD_TYPES_H_

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "feedprobe/vrs/aircraft_fields.h"

namespace feedprobe::python {

// The Python type of a field whose member is of type T: "str", "float",
// "int" or "bool".
template <typename T>
constexpr const char* PyTypeName() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "str";
  } else if constexpr (std::is_same_v<T, double>) {
    return "float";
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return "int";
  } else {
    static_assert(std::is_same_v<T, bool>, "a field of a type with no kind");
    return "bool";
  }
}

// The docstring of the field name whose table row says doc and whose
// Python type is type: "Altitude in feet (int).", with where a derived view
// reads it for the fields that have one.
inline std::string FieldDocText(std::string_view name, std::string_view doc,
                                std::string_view type) {
  std::string text(doc);
  if (!text.empty()) {
    text[0] =
        static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  }
  text += " (";
  text += type;
  text += ")";
  if (name == "Icao") text += "; see icao24()";
  if (name == "PosTime") text += "; see timestamp()";
  return text + ".";
}

}  // namespace feedprobe::python

#endif  // FEEDPROBE_PYTHON_SRC_FIELD_TYPES_H_
