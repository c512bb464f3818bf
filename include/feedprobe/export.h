// FEEDPROBE_EXPORT marks the declarations of the library's public API: the
// shared library is built with hidden visibility, so that only what carries
// this mark is exported. Also states what the public headers require. Every
// public header includes this one before anything else, so that a build
// with an earlier standard stops here, with a message that says why.
#ifndef FEEDPROBE_EXPORT_H_
#define FEEDPROBE_EXPORT_H_

#if !defined(__cplusplus) || __cplusplus < 202002L
#error "feedprobe's headers need C++20 (-std=c++20 or later)"
#endif

#if !defined(__linux__)
#error "feedprobe is built for Linux only"
#endif

/// Exports a function of the public API from the shared library: a free
/// function, or a member function that users call. Classes are not marked
/// as a whole, so that their private members stay the library's own; an
/// inline member needs no mark. An attribute of the standard's form, so that
/// it may begin a declaration: `FEEDPROBE_EXPORT static Error New(...)`.
#define FEEDPROBE_EXPORT [[gnu::visibility("default")]]

// The reference's main page and namespace pages: doc/reference/pages.dox.

#endif  // FEEDPROBE_EXPORT_H_
