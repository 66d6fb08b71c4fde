// Where a host image built with source-based coverage keeps its counters
// (-fprofile-instr-generate: the __llvm_prf_cnts section, and __llvm_prf_bits
// where the compiler makes single-byte ones). They sit in the image's writable
// data, which the image cache puts back as it was at load time for every boot;
// left in, every boot would erase what the boots before it counted, and the
// profile written at exit would show the last boot only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace emu {

// The counter sections of the ELF file `file` loaded at `bias`, as [from, to)
// addresses; empty for an image without coverage or a file that cannot be read.
std::vector<std::pair<uintptr_t, uintptr_t>> coverageCounterRanges(const std::string &file, uintptr_t bias);

// `ranges` less every part that lies in one of `holes`.
std::vector<std::pair<uintptr_t, uintptr_t>> withoutRanges(std::vector<std::pair<uintptr_t, uintptr_t>> ranges,
                                                           const std::vector<std::pair<uintptr_t, uintptr_t>> &holes);

}  // namespace emu
