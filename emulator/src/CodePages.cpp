// Code memory mapped twice (CodePages.h): a memory file mapped shared, once
// read-write and once read-execute; the data after the code is read-write in
// the executable view from the start, before any code there can run.
#include "CodePages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace emu {

CodePages mapCodePages(size_t codeBytes, size_t dataBytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t total = codeBytes + (dataBytes + page - 1) / page * page;
  int fd = memfd_create("emu-code", MFD_CLOEXEC);
  if (fd < 0) return {};
  CodePages c;
  if (ftruncate(fd, static_cast<off_t>(total)) == 0) {
    void *w = mmap(nullptr, codeBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    void *x = mmap(nullptr, total, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
    bool data = x != MAP_FAILED && (total == codeBytes || mprotect(static_cast<uint8_t *>(x) + codeBytes,
                                                                   total - codeBytes, PROT_READ | PROT_WRITE) == 0);
    if (w != MAP_FAILED && x != MAP_FAILED && data) {
      c.writable = static_cast<uint8_t *>(w);
      c.executable = static_cast<uint8_t *>(x);
    } else {
      if (w != MAP_FAILED) munmap(w, codeBytes);
      if (x != MAP_FAILED) munmap(x, total);
    }
  }
  close(fd);
  return c;
}

}  // namespace emu
