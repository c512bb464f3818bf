// The decoder against the public JSONTestSuite (test_parsing): each file's
// bytes as the value of an unknown member, {"x": + file + }, and each
// accepted file as a whole document.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "feedprobe/vrs/decode.h"

namespace feedprobe::vrs {
namespace {

namespace fs = std::filesystem;

fs::path SuiteDir() {
  return fs::path(FP_SOURCE_DIR) / "src" / "vrs" / "testdata" /
         "JSONTestSuite" / "test_parsing";
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct SuiteFile {
  std::string name;
  std::string bytes;
};

// The suite's files whose names start with prefix, in name order.
std::vector<SuiteFile> Files(std::string_view prefix) {
  std::vector<SuiteFile> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(SuiteDir(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(".json")) {
      files.push_back({name, ReadFile(entry.path())});
    }
  }
  std::sort(
      files.begin(), files.end(),
      [](const SuiteFile& a, const SuiteFile& b) { return a.name < b.name; });
  return files;
}

// Decodes a copy of text in a buffer of exactly its size, so that the
// address sanitizer catches any read beyond the input.
feedprobe::Error Decode(std::string_view text, VRSMessage* msg) {
  const auto copy = std::make_unique<char[]>(text.size());
  std::copy(text.begin(), text.end(), copy.get());
  return DecodeMessage(std::string_view(copy.get(), text.size()), msg);
}

bool Decodes(std::string_view text) {
  VRSMessage msg;
  return Decode(text, &msg).ok();
}

std::string Wrapped(std::string_view bytes) {
  return "{\"x\":" + std::string(bytes) + "}";
}

// The bytes between the first '[' and the last ']': the one element of a
// file such as ["\uD800"] or [1e309].
std::string Element(std::string_view bytes) {
  const size_t open = bytes.find('[');
  const size_t close = bytes.rfind(']');
  if (open == std::string_view::npos || close == std::string_view::npos ||
      close < open) {
    ADD_FAILURE() << "no array in " << bytes;
    return "";
  }
  return std::string(bytes.substr(open + 1, close - open - 1));
}

TEST(ConformanceTest, AcceptsEveryValidFileAsAnUnknownMember) {
  const std::vector<SuiteFile> files = Files("y_");
  ASSERT_FALSE(files.empty()) << "no suite at " << SuiteDir();
  for (const SuiteFile& f : files) {
    SCOPED_TRACE(f.name);
    EXPECT_TRUE(Decodes(Wrapped(f.bytes)));
  }
}

TEST(ConformanceTest, ValidFileAsTheWholeDocumentOnlyWhenObjectOrNull) {
  const std::vector<SuiteFile> files = Files("y_");
  ASSERT_FALSE(files.empty()) << "no suite at " << SuiteDir();
  for (const SuiteFile& f : files) {
    SCOPED_TRACE(f.name);
    const size_t first = f.bytes.find_first_not_of(" \t\r\n");
    const size_t last = f.bytes.find_last_not_of(" \t\r\n");
    const bool object = first != std::string::npos && f.bytes[first] == '{';
    const bool null = first != std::string::npos &&
                      f.bytes.substr(first, last - first + 1) == "null";
    EXPECT_EQ(Decodes(f.bytes), object || null);
  }
}

// Every invalid file stays invalid when wrapped. Wrapping changes the
// reading of a few, and they fail still:
//  - a file of nothing or only white space (n_structure_no_data,
//    n_single_space) leaves the member without a value;
//  - text after a complete value (n_structure_array_trailing_garbage,
//    n_structure_double_array, n_string_with_trailing_garbage,
//    n_structure_object_with_trailing_garbage, n_object_trailing_comment*,
//    n_structure_trailing_#, n_multidigit_number_then_00,
//    n_structure_number_with_trailing_garbage) stands where the wrapper
//    needs ',' or '}';
//  - a stray closer (n_array_extra_close, n_structure_close_unopened_array,
//    n_structure_array_with_extra_array_close) meets the wrapper's open
//    object, and one '}' too many (n_structure_object_followed_by_closing_
//    object) closes the wrapper early, leaving its own '}' as text after
//    the document;
//  - a comma after the value (n_array_comma_after_close) becomes a trailing
//    comma before the wrapper's '}', which needs another member.
// No invalid file becomes valid by wrapping; each is also rejected as the
// whole document.
TEST(ConformanceTest, RejectsEveryInvalidFile) {
  const std::vector<SuiteFile> files = Files("n_");
  ASSERT_FALSE(files.empty()) << "no suite at " << SuiteDir();
  for (const SuiteFile& f : files) {
    SCOPED_TRACE(f.name);
    EXPECT_FALSE(Decodes(Wrapped(f.bytes)));
    EXPECT_FALSE(Decodes(f.bytes));
  }
}

// What the decoding rules make of the files that the suite leaves to the
// implementation, each wrapped as an unknown member.
const std::map<std::string, bool>& ImplementationDefined() {
  static const auto* decisions = new std::map<std::string, bool>{
      // Numbers beyond every range: accepted. Inside a member that no field
      // takes only the grammar applies (a float field would fail on
      // overflow and give 0 on underflow; an integer field fails).
      {"i_number_double_huge_neg_exp.json", true},
      {"i_number_huge_exp.json", true},
      {"i_number_neg_int_huge_exp.json", true},
      {"i_number_pos_double_huge_exp.json", true},
      {"i_number_real_neg_overflow.json", true},
      {"i_number_real_pos_overflow.json", true},
      {"i_number_real_underflow.json", true},
      {"i_number_too_big_neg_int.json", true},
      {"i_number_too_big_pos_int.json", true},
      {"i_number_very_big_negative_int.json", true},
      // Unpaired surrogate escapes, in keys and in strings: accepted, each
      // becomes U+FFFD.
      {"i_object_key_lone_2nd_surrogate.json", true},
      {"i_string_1st_surrogate_but_2nd_missing.json", true},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", true},
      {"i_string_incomplete_surrogate_and_escape_valid.json", true},
      {"i_string_incomplete_surrogate_pair.json", true},
      {"i_string_incomplete_surrogates_escape_valid.json", true},
      {"i_string_invalid_lonely_surrogate.json", true},
      {"i_string_invalid_surrogate.json", true},
      {"i_string_inverted_surrogates_U+1D11E.json", true},
      {"i_string_lone_second_surrogate.json", true},
      // Bytes in strings that are no valid UTF-8: accepted, each byte
      // becomes U+FFFD.
      {"i_string_UTF-8_invalid_sequence.json", true},
      {"i_string_UTF8_surrogate_U+D800.json", true},
      {"i_string_invalid_utf-8.json", true},
      {"i_string_iso_latin_1.json", true},
      {"i_string_lone_utf8_continuation_byte.json", true},
      {"i_string_not_in_unicode_range.json", true},
      {"i_string_overlong_sequence_2_bytes.json", true},
      {"i_string_overlong_sequence_6_bytes.json", true},
      {"i_string_overlong_sequence_6_bytes_null.json", true},
      {"i_string_truncated-utf-8.json", true},
      // UTF-16 text: rejected. The text is UTF-8; the NUL bytes and the
      // UTF-16 byte-order mark are no JSON tokens.
      {"i_string_UTF-16LE_with_BOM.json", false},
      {"i_string_utf16BE_no_BOM.json", false},
      {"i_string_utf16LE_no_BOM.json", false},
      // A UTF-8 byte-order mark: rejected; it is no JSON white space, and
      // a feed line that starts with one does not decode.
      {"i_structure_UTF-8_BOM_empty_object.json", false},
      // 500 nested arrays: accepted, within the limit of 10000.
      {"i_structure_500_nested_arrays.json", true},
  };
  return *decisions;
}

TEST(ConformanceTest, ImplementationDefinedFilesAsDecided) {
  const std::vector<SuiteFile> files = Files("i_");
  ASSERT_FALSE(files.empty()) << "no suite at " << SuiteDir();
  std::set<std::string> seen;
  for (const SuiteFile& f : files) {
    SCOPED_TRACE(f.name);
    seen.insert(f.name);
    const auto it = ImplementationDefined().find(f.name);
    ASSERT_NE(it, ImplementationDefined().end()) << "no decision";
    EXPECT_EQ(Decodes(Wrapped(f.bytes)), it->second);
  }
  for (const auto& [name, accept] : ImplementationDefined()) {
    EXPECT_TRUE(seen.contains(name)) << name << " is not in the suite";
  }
}

// The strings of the accepted i_string files, decoded into a text field.
TEST(ConformanceTest, ImplementationDefinedStringsAreRepaired) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const std::map<std::string, std::string> want = {
      {"i_string_1st_surrogate_but_2nd_missing.json", r},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", r + "\xE1\x88\xB4"},
      {"i_string_incomplete_surrogate_and_escape_valid.json", r + "\n"},
      {"i_string_incomplete_surrogate_pair.json", r + "a"},
      {"i_string_incomplete_surrogates_escape_valid.json", r + r + "\n"},
      {"i_string_invalid_lonely_surrogate.json", r},
      {"i_string_invalid_surrogate.json", r + "abc"},
      {"i_string_inverted_surrogates_U+1D11E.json", r + r},
      {"i_string_lone_second_surrogate.json", r},
      {"i_string_UTF-8_invalid_sequence.json", "\xE6\x97\xA5\xD1\x88" + r},
      {"i_string_UTF8_surrogate_U+D800.json", r + r + r},
      {"i_string_invalid_utf-8.json", r},
      {"i_string_iso_latin_1.json", r},
      {"i_string_lone_utf8_continuation_byte.json", r},
      {"i_string_not_in_unicode_range.json", r + r + r + r},
      {"i_string_overlong_sequence_2_bytes.json", r + r},
      {"i_string_overlong_sequence_6_bytes.json", r + r + r + r + r + r},
      {"i_string_overlong_sequence_6_bytes_null.json", r + r + r + r + r + r},
      {"i_string_truncated-utf-8.json", r + r},
  };
  size_t checked = 0;
  for (const SuiteFile& f : Files("i_string_")) {
    const auto it = want.find(f.name);
    if (it == want.end()) continue;  // the UTF-16 files
    SCOPED_TRACE(f.name);
    ++checked;
    VRSMessage msg;
    const feedprobe::Error err =
        Decode(R"({"acList":[{"Call":)" + Element(f.bytes) + "}]}", &msg);
    ASSERT_TRUE(err.ok()) << err.message();
    ASSERT_EQ(msg.AcList.size(), 1u);
    EXPECT_EQ(msg.AcList[0].Call, it->second);
  }
  EXPECT_EQ(checked, want.size());
}

// The numbers of the i_number files in a float and in an integer field.
TEST(ConformanceTest, ImplementationDefinedNumbersInFields) {
  struct Want {
    std::optional<double> as_float;  // empty: fails
  };
  const std::map<std::string, Want> want = {
      {"i_number_double_huge_neg_exp.json", {0.0}},
      {"i_number_huge_exp.json", {std::nullopt}},
      {"i_number_neg_int_huge_exp.json", {std::nullopt}},
      {"i_number_pos_double_huge_exp.json", {std::nullopt}},
      {"i_number_real_neg_overflow.json", {std::nullopt}},
      {"i_number_real_pos_overflow.json", {std::nullopt}},
      {"i_number_real_underflow.json", {0.0}},
      {"i_number_too_big_neg_int.json", {-123123123123123123123123123123.0}},
      {"i_number_too_big_pos_int.json", {1e20}},
      {"i_number_very_big_negative_int.json",
       {-237462374673276894279832749832423479823246327846.0}},
  };
  size_t checked = 0;
  for (const SuiteFile& f : Files("i_number_")) {
    SCOPED_TRACE(f.name);
    const auto it = want.find(f.name);
    ASSERT_NE(it, want.end());
    ++checked;
    const std::string number = Element(f.bytes);
    VRSMessage msg;
    const feedprobe::Error err =
        Decode(R"({"acList":[{"Lat":)" + number + "}]}", &msg);
    ASSERT_EQ(err.ok(), it->second.as_float.has_value()) << err.message();
    if (err.ok()) {
      EXPECT_EQ(std::bit_cast<uint64_t>(msg.AcList.at(0).Lat),
                std::bit_cast<uint64_t>(*it->second.as_float));
    }
    // None is a whole number within the signed 64-bit range.
    EXPECT_FALSE(Decodes(R"({"acList":[{"Alt":)" + number + "}]}"));
  }
  EXPECT_EQ(checked, want.size());
}

}  // namespace
}  // namespace feedprobe::vrs
