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

/// @mainpage
/// The feed-probe library decodes VRS aircraft feeds: a stream of JSON
/// documents, one per line, each listing aircraft under "acList". It needs
/// C++20 and Linux, and comes as a shared library (libfeedprobe.so.1) and a
/// static one (libfeedprobe.a), with the CMake package FeedProbe and the
/// pkg-config module feedprobe. Start with feedprobe::vrs::Parser (a byte
/// stream into messages), feedprobe::vrs::DecodeMessage (one line) and
/// feedprobe::Error (how every call fails).
///
/// @namespace feedprobe
/// The feed-probe library: the failure value Error, and byte streams
/// (Reader, FdReader, LineReader).
///
/// @namespace feedprobe::vrs
/// The VRS feed: the records of a feed line (VRSMessage, VRSAircraft), the
/// JSON decoder and writer, and the line stream Parser.
///
/// @namespace feedprobe::sync
/// Threads meeting: the bounded Queue and what it is made of (EventCount,
/// Mutex, CondVar, the lock annotations).

#endif  // FEEDPROBE_EXPORT_H_
