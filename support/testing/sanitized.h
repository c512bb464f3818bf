// FP_SANITIZED is 1 in a build under AddressSanitizer or ThreadSanitizer
// (GCC's and clang's spellings), whose shadow memory and quarantine make
// the resident set no measure of what a program holds.
#ifndef FEEDPROBE_SUPPORT_TESTING_SANITIZED_H_
#define FEEDPROBE_SUPPORT_TESTING_SANITIZED_H_

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FP_SANITIZED 1
#endif
#endif

#endif  // FEEDPROBE_SUPPORT_TESTING_SANITIZED_H_
