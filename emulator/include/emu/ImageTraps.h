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
// rbx, rsp, rbp, rsi, rdi, r8 ... r15), the instruction pointer and flags, and
// the vector registers.
struct CpuRegisters {
  uint64_t gpr[16] = {};
  uint64_t rip = 0;
  uint64_t rflags = 0;  // CF, PF, AF, ZF, SF, OF as an instruction leaves them; DF for string instructions
  // The XSAVE image of the x87/SSE/AVX state in the layout of a signal frame
  // (the kernel's fpstate: xmm registers at 160, the software-reserved words
  // at 464 with the XSAVE magic, the header at 512, the ymm upper halves at
  // 576), read and written by vector instructions; null if there is none (a
  // vector instruction is then refused).
  uint8_t *fpu = nullptr;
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
  unsigned cycles = 0;   // bus cycles made (a read-modify-write makes two, a rep string one or two per element)
};

// Decodes the instruction at the start of `code` (the bytes at cpu.rip) and
// carries it out as the processor would with its device operand on `bus`:
//  - in/out (immediate or DX port), and string instructions (movs, stos, lods,
//    ins, outs, with or without rep) element by element, one bus cycle per
//    element on a port or in a device window;
//  - any other instruction with one explicit memory operand inside a device
//    window (general-purpose, SSE or AVX, up to 32 bytes, locked or not): the
//    device is read once if the instruction reads the operand, the
//    instruction runs natively on a copy, and the copy is written once if the
//    instruction writes it (a conditional store that leaves it unchanged, a
//    failed cmpxchg or an all-clear mask, writes nothing). Accesses wider than
//    8 bytes are 8-byte cycles in ascending address order.
// Registers, flags and vector registers end as the processor leaves them and
// cpu.rip moves past the instruction. What cannot be carried out (no device
// operand, one that crosses a window's edge, the stack pointer or x87, MMX,
// AVX-512 registers, cmps/scas) returns nothing and says why in `why`, with
// `cpu` unchanged.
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

// What ends the process once an image fault has been reported (the violation
// is in the trace, the message on stderr): by default _Exit with
// kImageFaultExitStatus. A harness with crash handling of its own (libFuzzer,
// which saves the input that crashed) installs a function that ends the
// process through it; should that function return, the default exit follows.
// Null restores the default.
using ImageFaultEnd = void (*)();
void setImageFaultEnd(ImageFaultEnd end);

}  // namespace emu
