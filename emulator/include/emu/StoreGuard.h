// Memory that rejects a store at the moment it is made, whatever instruction
// makes it (a driver's own store, a C library memcpy or memset with vector or
// rep-string stores, a boot service called for the driver).
//
// The owner write-protects the pages (protectStores). A store there faults;
// the fault handler (TrapStep.cpp) keeps a copy of the page, opens it, and
// lets the instruction run once with the trap flag set. Right after it, the
// single-step trap puts the page's copy back, protects the page again and
// tells the owner what the instruction tried to write and which code made it.
// Memory is never changed by a rejected store; a rep-string store is rejected
// per element (each element is one fault and one trap).
//
// The platform's own writes to such memory (a chipset path that may write
// there) open the pages around themselves with protectStores(..., false).
//
// Under a debugger the single-step trap arrives as SIGTRAP: pass it to the
// program (gdb: `handle SIGTRAP pass`, with `handle SIGSEGV nostop noprint`).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace emu {

class Platform;

struct RejectedStore {
  uint64_t address = 0;            // first byte of the store inside the guarded memory
  std::span<const uint8_t> bytes;  // what the store would have written there
  std::string instruction;         // "TestImage (TestImage.efi) at offset 0x1A2: bytes c6 00 ab (mov ...)"
  std::string image;               // image instance the store is attributed to; empty if none
  uint64_t stack = 0;              // stack pointer at the store: the stores of one call of a
                                   // copy or fill routine share it
};

class StoreGuard {
 public:
  // Called after the store was undone and the page protected again.
  virtual void storeRejected(const RejectedStore &store) = 0;

 protected:
  ~StoreGuard() = default;
};

// Makes [base, base + size) memory that `owner` guards (whole pages), with
// `p` the platform whose images may store there. Installs the fault handlers.
void guardStores(Platform &p, uint64_t base, uint64_t size, StoreGuard &owner);
// Forgets every range of `owner` (does not change the protection).
void unguardStores(StoreGuard &owner);
// Write-protects the pages of [base, base + size) (readOnly) or makes them
// writable again. Returns false if the protection could not be changed.
bool protectStores(uint64_t base, uint64_t size, bool readOnly);

}  // namespace emu
