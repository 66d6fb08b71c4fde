// Host images stay loaded for the life of the process: each load takes a copy
// that no live load holds and puts its writable state back as it was right
// after loading (emu::ImageSnapshot), so a load costs a copy of a few
// kilobytes instead of a file copy, a dlopen and a dlclose. A second copy of
// an image that is held (the same image loaded twice on one platform, or on
// two live platforms) is loaded from an anonymous memory file: it gets its own
// globals, and nothing is written to disk.
#pragma once

#include <cstdint>
#include <string>

namespace emu {

struct ImageLease {
  void *dl = nullptr;        // dlopen handle
  uintptr_t lo = 0, hi = 0;  // where its loadable segments are mapped
  std::string path;          // what was loaded: the image file or /proc/self/fd/N
  size_t restoredBytes = 0;  // writable bytes put back for this load (0 on a first load)
};

class ImageCache {
 public:
  static ImageCache &process();
  // A copy of the image at `file` for one load; false with `error` set when the
  // file cannot be loaded.
  bool acquire(const std::string &file, ImageLease &lease, std::string &error);
  // The load holding `dl` is over: its copy may be handed out again.
  void release(void *dl);
};

}  // namespace emu
