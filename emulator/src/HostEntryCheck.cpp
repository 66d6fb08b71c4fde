// A model's protocol member must be handed out through hostEntry (or
// unsupportedMember, which uses it): a .efi caller runs on the image stack,
// and only the stub moves the call onto the host's stack. A member that
// points straight at platform code works from a shared-object image and
// breaks only there, so every interface a model installs is scanned when it
// is installed: a pointer-sized word that lies in the platform program's own
// code is a "protocol.no-host-entry" violation. Stubs live in pages of their
// own, outside the program, and data pointers never point into code.
#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <utility>
#include <vector>

#include "PlatformImpl.h"
#include "emu/ModelInterfaces.h"
#include "emu/Text.h"

namespace emu {

namespace {

using Range = std::pair<uintptr_t, uintptr_t>;  // [begin, end)

// The executable segments of the object this code was linked into: the
// runner, test or fuzz program the emulator is part of.
std::vector<Range> platformCode() {
  struct Search {
    uintptr_t inside;
    std::vector<Range> ranges;
  } search{reinterpret_cast<uintptr_t>(&platformCode), {}};
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *arg) {
        auto &s = *static_cast<Search *>(arg);
        std::vector<Range> code;
        bool ours = false;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto &ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
          uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
          code.emplace_back(begin, begin + ph.p_memsz);
          if (s.inside >= begin && s.inside < begin + ph.p_memsz) ours = true;
        }
        if (!ours) return 0;
        s.ranges = std::move(code);
        return 1;
      },
      &search);
  return search.ranges;
}

bool isPlatformCode(uintptr_t address) {
  static const std::vector<Range> ranges = platformCode();
  for (auto [begin, end] : ranges)
    if (address >= begin && address < end) return true;
  return false;
}

}  // namespace

void Platform::Impl::checkHostEntries(const EFI_GUID &guid, const void *iface) {
  const ModelInterface *m = iface ? findModelInterface(guid) : nullptr;
  if (m == nullptr) return;
  const auto *bytes = static_cast<const uint8_t *>(iface);
  for (size_t at = 0; at + sizeof(uintptr_t) <= m->size; at += sizeof(uintptr_t)) {
    uintptr_t word;
    std::memcpy(&word, bytes + at, sizeof word);
    if (!isPlatformCode(word)) continue;
    // Where the member points, as addr2line takes it: the program and the offset in it.
    Dl_info info{};
    std::string where = hex(word, 12);
    if (dladdr(reinterpret_cast<void *>(word), &info) && info.dli_fname && info.dli_fbase) {
      const char *file = std::strrchr(info.dli_fname, '/');
      where = std::string(file ? file + 1 : info.dli_fname) + "+" +
              hex(word - reinterpret_cast<uintptr_t>(info.dli_fbase)) +
              (info.dli_sname ? std::string(" ") + info.dli_sname : std::string());
    }
    violation("protocol.no-host-entry", std::string(m->name) + " member at byte " + std::to_string(at) +
                                            " points straight at platform code (" + where +
                                            "): a .efi caller would run it on the image stack; hand it out as "
                                            "hostEntry(Member)");
  }
}

}  // namespace emu
