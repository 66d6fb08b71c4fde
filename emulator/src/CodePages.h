// Memory for code the platform writes at run time (the entry stubs of
// ImageStackSwitch.cpp, the trapped instructions' stubs of TrapExecute.cpp),
// mapped twice: once writable, where new code is written, and once
// executable, where it runs. So writing a new stub never changes the
// protection of a page whose stubs may be running on another thread (two
// platforms on two threads), and costs no system call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace emu {

struct CodePages {
  uint8_t *writable = nullptr;    // [0, codeBytes): where code is written
  uint8_t *executable = nullptr;  // the same bytes, executable; then dataBytes readable and writable
};

// Maps `codeBytes` (a multiple of the page size) of code with `dataBytes` of
// data right after it in the executable view (reached RIP-relative from the
// code), kept for the process's life. Null pointers if it cannot be mapped.
CodePages mapCodePages(size_t codeBytes, size_t dataBytes = 0);

}  // namespace emu
