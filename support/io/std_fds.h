// EnsureStandardDescriptors: makes sure descriptors 0, 1 and 2 are open.
//
// A command started with one of them closed would otherwise get that number
// for its first socket or file, and its prints to standard output or
// standard error would go there: into the feed connection, say. Call it
// first thing in main.
#ifndef FEEDPROBE_SUPPORT_IO_STD_FDS_H_
#define FEEDPROBE_SUPPORT_IO_STD_FDS_H_

namespace feedprobe {

// Opens /dev/null on each of descriptors 0 to 2 that is closed.
void EnsureStandardDescriptors();

}  // namespace feedprobe

#endif  // FEEDPROBE_SUPPORT_IO_STD_FDS_H_
