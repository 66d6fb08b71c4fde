// Device windows: the pages of every window a model maps on the MMIO bus are
// reserved with no access, so that an image's loads and stores there fault and
// reach the trap handler (TrapSignal.cpp).
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Trap.h"

namespace emu {

namespace {

using trap::kPage;

struct Window {
  uint64_t base, size;
};
std::vector<Window> gWindows;
struct ReservedPage {
  unsigned users = 0;
  bool ours = false;  // mapped by us (else an inaccessible mapping that was already there)
};
std::map<uint64_t, ReservedPage> gPages;

// Whether [page, page + 4096) is mapped with no access (from /proc/self/maps).
// A page found so is remembered: such a mapping that is not ours is a
// sanitizer's shadow gap, there for the life of the process, and a device
// window in it is mapped again at every boot (reading the maps of a sanitizer
// process costs more than the rest of the window's set-up).
std::vector<uint64_t> gKnownGaps;
bool knownGap(uint64_t page) { return std::find(gKnownGaps.begin(), gKnownGaps.end(), page) != gKnownGaps.end(); }

bool mappedWithoutAccess(uint64_t page) {
  if (knownGap(page)) return true;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    uint64_t lo = 0, hi = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) != 3) continue;
    if (page < lo || page >= hi) continue;
    bool none = perms[0] == '-' && perms[1] == '-' && perms[2] == '-';
    if (none) gKnownGaps.push_back(page);
    return none;
  }
  return false;
}

}  // namespace

bool mmioWindowClaims(uint64_t address, unsigned width) {
  for (const auto &w : gWindows)
    if (address >= w.base && address - w.base < w.size && width <= w.size - (address - w.base)) return true;
  return false;
}

bool mmioWindowMapped(uint64_t base, uint64_t size) {
  gWindows.push_back({base, size});
  if (size == 0) return true;
  bool trappable = true;
  uint64_t first = base & ~(kPage - 1), end = (base + size + kPage - 1) & ~(kPage - 1);
  for (uint64_t page = first; page < end && page >= first; page += kPage) {
    ReservedPage &r = gPages[page];
    if (r.users++ != 0) continue;
    // A page of a shadow gap found before stays one: no mapping to try.
    if (knownGap(page)) continue;
    void *at = reinterpret_cast<void *>(page);
    void *m = mmap(at, kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (m == at) {
      r.ours = true;
    } else {
      if (m != MAP_FAILED) munmap(m, kPage);
      // Already mapped: fine if nothing can be accessed there (a sanitizer's
      // shadow gap); beyond the user address space nothing is mapped at all.
      if (errno == EEXIST && !mappedWithoutAccess(page)) trappable = false;
    }
  }
  return trappable;
}

void mmioWindowUnmapped(uint64_t base, uint64_t size) {
  for (auto it = gWindows.begin(); it != gWindows.end(); ++it) {
    if (it->base == base && it->size == size) {
      gWindows.erase(it);
      break;
    }
  }
  if (size == 0) return;
  uint64_t first = base & ~(kPage - 1), end = (base + size + kPage - 1) & ~(kPage - 1);
  for (uint64_t page = first; page < end && page >= first; page += kPage) {
    auto it = gPages.find(page);
    if (it == gPages.end() || --it->second.users != 0) continue;
    if (it->second.ours) munmap(reinterpret_cast<void *>(page), kPage);
    gPages.erase(it);
  }
}

}  // namespace emu
