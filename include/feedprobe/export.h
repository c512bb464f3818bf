// FEEDPROBE_EXPORT marks the declarations of the library's public API: the
// shared library is built with hidden visibility, so that only what carries
// this mark is exported. Also states what the public headers require.
#ifndef FEEDPROBE_EXPORT_H_
#define FEEDPROBE_EXPORT_H_

#if !defined(__cplusplus) || __cplusplus < 202002L
#error "feedprobe's headers need C++20 (-std=c++20 or later)"
#endif

#if !defined(__linux__)
#error "feedprobe is built for Linux only"
#endif

#define FEEDPROBE_EXPORT __attribute__((visibility("default")))

#endif  // FEEDPROBE_EXPORT_H_
