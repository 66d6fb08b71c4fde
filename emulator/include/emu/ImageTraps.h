// Trapped hardware access of image code. A PE image reaches hardware with
// `in`/`out` instructions and plain loads and stores to device windows; in a
// user process those fault. The platform catches the fault, decodes the
// faulting instruction, performs the access on its I/O or MMIO bus and resumes
// after the instruction. What it cannot carry out stops the boot with a clear
// message (see docs/pe-images.md).
//
// The decoding and register update is a plain function of an instruction and
// a register file, so that it can be tested and measured without a signal.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace emu {

class Platform;

// General-purpose registers in the instruction set's numbering (rax, rcx, rdx,
// rbx, rsp, rbp, rsi, rdi, r8 ... r15) and the instruction pointer.
struct CpuRegisters {
  uint64_t gpr[16] = {};
  uint64_t rip = 0;
  uint64_t rflags = 0;  // CF, PF, AF, ZF, SF, OF as an arithmetic instruction leaves them
};

// The buses an emulated access goes to.
class TrapBus {
 public:
  virtual ~TrapBus() = default;
  virtual uint32_t ioRead(uint16_t port, unsigned width) = 0;
  virtual void ioWrite(uint16_t port, unsigned width, uint32_t value) = 0;
  // Whether [address, address + width) lies in a device window.
  virtual bool mmioClaims(uint64_t address, unsigned width) const = 0;
  virtual uint64_t mmioRead(uint64_t address, unsigned width) = 0;
  virtual void mmioWrite(uint64_t address, unsigned width, uint64_t value) = 0;
};

// What one emulated instruction did.
struct TrappedAccess {
  bool io = false;       // port I/O (else MMIO)
  bool write = false;    // a write (a read-modify-write instruction reads first)
  uint64_t address = 0;  // port or memory address
  unsigned width = 0;    // bytes
  uint64_t value = 0;    // written, or read (before any extension into the register)
  unsigned length = 0;   // instruction length in bytes
};

// Decodes the instruction at the start of `code` (the bytes at cpu.rip). If it
// is a port access (in/out, immediate or DX port) or a load/store the platform
// emulates (mov, movzx, movsx, movsxd to or from memory in a device window; or,
// and, xor, add, sub on a device register, read then written, and cmp, test
// against one, with the flags),
// performs it through `bus`, updates the destination register and advances
// cpu.rip past it, and returns the access. Otherwise returns nothing and says
// why in `why`, with `cpu` unchanged.
std::optional<TrappedAccess> emulateTrappedAccess(std::span<const uint8_t> code, CpuRegisters &cpu, TrapBus &bus,
                                                  std::string &why);

// The instruction at `code` in Intel syntax ("?" if it does not decode), and
// its length in bytes (0 if it does not decode).
std::string disassembleOne(std::span<const uint8_t> code, uint64_t address);
unsigned instructionLength(std::span<const uint8_t> code);
// The memory the instruction at `code` (at cpu.rip) writes with the registers
// `cpu`: its address and width in bytes (one element of a string
// instruction). Nothing if it writes no memory, does not decode, or forms the
// address from a register this file does not track (FS/GS-relative).
struct StoreTarget {
  uint64_t address = 0;
  unsigned width = 0;
  bool masked = false;  // an AVX-512 masked store: only some of the bytes are written
};
std::optional<StoreTarget> storeTarget(std::span<const uint8_t> code, const CpuRegisters &cpu);

// Exit status of a process whose boot an image fault stopped.
inline constexpr int kImageFaultExitStatus = 3;

}  // namespace emu
