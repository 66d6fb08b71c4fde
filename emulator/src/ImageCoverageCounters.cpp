/*
 * Works out where an ELF file's profile counters sit in memory, and cuts such address ranges out
 * of a list of others. The image cache passes the result of the first step to the second, so its
 * snapshot leaves the counters out. Anything unreadable or unexpected in the headers ends in an
 * empty list, which cuts nothing.
 */
#include "ImageCoverageCounters.h"

#include <elf.h>

#include <fstream>
#include <string_view>

namespace emu {

std::vector<std::pair<uintptr_t, uintptr_t>> coverageCounterRanges(const std::string &file, uintptr_t bias) {
  std::vector<std::pair<uintptr_t, uintptr_t>> out;
  std::ifstream in(file, std::ios::binary);
  Elf64_Ehdr eh{};
  if (!in.read(reinterpret_cast<char *>(&eh), sizeof eh) ||
      std::string_view(reinterpret_cast<char *>(eh.e_ident), 4) != ELFMAG || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shstrndx >= eh.e_shnum)
    return out;
  std::vector<Elf64_Shdr> sh(eh.e_shnum);
  in.seekg(static_cast<std::streamoff>(eh.e_shoff));
  if (!in.read(reinterpret_cast<char *>(sh.data()), static_cast<std::streamsize>(sh.size() * sizeof(Elf64_Shdr))))
    return out;
  const Elf64_Shdr &names = sh[eh.e_shstrndx];
  std::string strtab(names.sh_size, '\0');
  in.seekg(static_cast<std::streamoff>(names.sh_offset));
  if (!in.read(strtab.data(), static_cast<std::streamsize>(strtab.size()))) return out;
  for (const auto &s : sh) {
    // The name offset is checked before it indexes strtab; a section with address 0 is not loaded,
    // so it has no place in memory.
    if (s.sh_name >= strtab.size() || s.sh_addr == 0 || s.sh_size == 0) continue;
    std::string_view name(strtab.c_str() + s.sh_name);
    if (name == "__llvm_prf_cnts" || name == "__llvm_prf_bits")
      out.emplace_back(bias + s.sh_addr, bias + s.sh_addr + s.sh_size);
  }
  return out;
}

std::vector<std::pair<uintptr_t, uintptr_t>> withoutRanges(std::vector<std::pair<uintptr_t, uintptr_t>> ranges,
                                                           const std::vector<std::pair<uintptr_t, uintptr_t>> &holes) {
  for (auto [hf, ht] : holes) {
    std::vector<std::pair<uintptr_t, uintptr_t>> next;
    for (auto [f, t] : ranges) {
      if (ht <= f || hf >= t) {
        next.emplace_back(f, t);
        continue;
      }
      // Up to two pieces survive: [0, 100) with the hole [40, 60) leaves [0, 40) and [60, 100); a
      // hole that covers the range leaves nothing.
      if (f < hf) next.emplace_back(f, hf);
      if (ht < t) next.emplace_back(ht, t);
    }
    ranges = std::move(next);
  }
  return ranges;
}

}  // namespace emu
