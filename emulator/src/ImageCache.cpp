#include "ImageCache.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "ImageCoverageCounters.h"
#include "emu/ImageSnapshot.h"

namespace emu {

namespace {

// Identity of an image file, so that a file rebuilt while the process runs is
// loaded afresh rather than served from the old copy.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtimeNs = 0;
  bool operator==(const FileId &) const = default;
};

struct Slot {
  std::string file;
  FileId id;
  ImageLease loaded;  // as loaded; restoredBytes unused
  ImageSnapshot snapshot;
  int memfd = -1;  // kept open: its /proc/self/fd name must stay unique while loaded
  bool held = false;
};

std::mutex gLock;
std::vector<std::unique_ptr<Slot>> gSlots;

struct Mapping {
  const std::string *path;
  uintptr_t lo = ~uintptr_t{0}, hi = 0;
  uintptr_t bias = 0;                                     // where the file's addresses are in memory
  std::vector<std::pair<uintptr_t, uintptr_t>> writable;  // [from, to)
  bool found = false;
};

// The loaded object's extent, and its writable ranges: PT_LOAD segments with
// write permission, less the part the loader made read-only after relocation.
int describe(struct dl_phdr_info *info, size_t, void *data) {
  auto *m = static_cast<Mapping *>(data);
  if (info->dlpi_name == nullptr || *m->path != info->dlpi_name) return 0;
  uintptr_t relroFrom = 0, relroTo = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto &ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_GNU_RELRO) {
      relroFrom = info->dlpi_addr + ph.p_vaddr;
      relroTo = relroFrom + ph.p_memsz;
    }
  }
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uintptr_t from = info->dlpi_addr + ph.p_vaddr, to = from + ph.p_memsz;
    m->lo = std::min(m->lo, from);
    m->hi = std::max(m->hi, to);
    if ((ph.p_flags & PF_W) == 0) continue;
    if (from >= relroFrom && from < relroTo) from = std::min(to, relroTo);
    if (from < to) m->writable.emplace_back(from, to);
  }
  m->bias = info->dlpi_addr;
  m->found = true;
  return 1;
}

bool fileId(const std::string &file, FileId &id, std::string &error) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) {
    error = "cannot read " + file + ": " + std::strerror(errno);
    return false;
  }
  id = {st.st_dev, st.st_ino, st.st_size, int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
  return true;
}

// An anonymous memory file holding a copy of `file`; -1 with `error` set.
int memoryCopy(const std::string &file, std::string &error) {
  int in = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error = "cannot open " + file + ": " + std::strerror(errno);
    return -1;
  }
  int out = memfd_create("fwsim-image", MFD_CLOEXEC);
  if (out < 0) {
    error = std::string("cannot create a memory file: ") + std::strerror(errno);
    close(in);
    return -1;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    ssize_t done = 0;
    while (n > 0 && done < n) {
      ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        n = -1;
        break;
      }
      done += w;
    }
    if (n < 0) {
      error = "cannot copy " + file + " into a memory file: " + std::strerror(errno);
      close(in);
      close(out);
      return -1;
    }
  }
  close(in);
  return out;
}

}  // namespace

ImageCache &ImageCache::process() {
  static ImageCache cache;
  return cache;
}

bool ImageCache::acquire(const std::string &file, ImageLease &lease, std::string &error) {
  FileId id;
  if (!fileId(file, id, error)) return false;
  std::lock_guard<std::mutex> guard(gLock);
  for (auto &s : gSlots) {
    if (s->held || s->file != file || !(s->id == id)) continue;
    s->held = true;
    s->snapshot.restore();
    lease = s->loaded;
    lease.restoredBytes = s->snapshot.bytes();
    return true;
  }

  // A new copy: from the file itself the first time (a second dlopen of the
  // same name would give the same copy back), from a memory file after that.
  auto slot = std::make_unique<Slot>();
  slot->file = file;
  slot->id = id;
  bool fileInUse = std::any_of(gSlots.begin(), gSlots.end(), [&](auto &s) { return s->loaded.path == file; });
  std::string path = file;
  if (fileInUse) {
    slot->memfd = memoryCopy(file, error);
    if (slot->memfd < 0) return false;
    path = "/proc/self/fd/" + std::to_string(slot->memfd);
  }
  void *dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (dl == nullptr) {
    const char *e = dlerror();
    error = std::string("dlopen: ") + (e ? e : "?");
    if (slot->memfd >= 0) close(slot->memfd);
    return false;
  }
  Mapping m{.path = &path};
  dl_iterate_phdr(describe, &m);
  // Coverage counters (in a coverage build) count across boots: not put back.
  if (m.found) m.writable = withoutRanges(std::move(m.writable), coverageCounterRanges(file, m.bias));
  for (auto [from, to] : m.writable) slot->snapshot.add(reinterpret_cast<void *>(from), to - from);
  slot->loaded = {.dl = dl, .lo = m.found ? m.lo : 0, .hi = m.found ? m.hi : 0, .path = path, .restoredBytes = 0};
  slot->held = true;
  lease = slot->loaded;
  gSlots.push_back(std::move(slot));
  return true;
}

void ImageCache::release(void *dl) {
  std::lock_guard<std::mutex> guard(gLock);
  for (auto &s : gSlots)
    if (s->loaded.dl == dl) s->held = false;
}

}  // namespace emu
