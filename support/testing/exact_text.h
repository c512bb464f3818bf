// ExactText: a copy of a text in a heap buffer of exactly its size, for
// tests of code that must read nothing past the end of what it is given:
// the address sanitizer then catches any read beyond it.
#ifndef FEEDPROBE_SUPPORT_TESTING_EXACT_TEXT_H_
#define FEEDPROBE_SUPPORT_TESTING_EXACT_TEXT_H_

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>

namespace feedprobe::testing {

class ExactText {
 public:
  explicit ExactText(std::string_view text)
      : size_(text.size()), bytes_(std::make_unique<char[]>(text.size())) {
    std::copy(text.begin(), text.end(), bytes_.get());
  }
  const char* begin() const { return bytes_.get(); }
  const char* end() const { return bytes_.get() + size_; }

 private:
  size_t size_;
  std::unique_ptr<char[]> bytes_;
};

}  // namespace feedprobe::testing

#endif  // FEEDPROBE_SUPPORT_TESTING_EXACT_TEXT_H_
