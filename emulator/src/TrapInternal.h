// What the parts of trapped-access emulation share: register access in the
// instruction set's numbering, device accesses of any width, and the two ways
// an instruction is carried out (natively on a scratch copy, or the string and
// port instructions, which have no single memory operand to move).
#pragma once

#include <Zydis/Zydis.h>

#include <cstdint>
#include <optional>
#include <string>

#include "emu/ImageTraps.h"

namespace emu {

constexpr ZydisMachineMode kTrapMode = ZYDIS_MACHINE_MODE_LONG_64;
// CF, PF, AF, ZF, SF, OF: what an instruction's result leaves; DF steers strings.
constexpr uint64_t kStatusFlags = 0x8D5, kDirectionFlag = 0x400;

inline uint64_t widthMask(unsigned bytes) { return bytes >= 8 ? ~0ull : (1ull << (8 * bytes)) - 1; }
inline int64_t signExtend(uint64_t v, unsigned bytes) {
  unsigned shift = 64 - 8 * bytes;
  return static_cast<int64_t>(v << shift) >> shift;
}

// A general-purpose register's part `bytes` wide (`high`: AH, CH, DH, BH),
// read, and written as the processor writes it: a 32-bit part clears the
// upper half, an 8- or 16-bit one leaves the other bits alone.
inline uint64_t readGprPart(uint64_t g, unsigned bytes, bool high) {
  return high ? (g >> 8) & 0xFF : g & widthMask(bytes);
}
inline void writeGprPart(uint64_t &g, unsigned bytes, bool high, uint64_t value) {
  if (high) g = (g & ~0xFF00ull) | ((value & 0xFF) << 8);
  else if (bytes == 8) g = value;
  else if (bytes == 4) g = value & 0xFFFFFFFFull;
  else g = (g & ~widthMask(bytes)) | (value & widthMask(bytes));
}

// Index into CpuRegisters::gpr of the 64-bit register enclosing `r`, or -1.
int gprIndex(ZydisRegister r);
bool isHighByte(ZydisRegister r);
std::optional<uint64_t> readRegister(const CpuRegisters &cpu, ZydisRegister r);
// Writes as the processor does: 32-bit destinations clear the upper half,
// 8- and 16-bit ones leave the other bits alone.
bool writeRegister(CpuRegisters &cpu, ZydisRegister r, uint64_t value);

// Whether [address, address + width) lies inside one device window; if not,
// `why` says whether it is outside every window or crosses a window's edge.
bool windowAccess(uint64_t address, unsigned width, TrapBus &bus, std::string &why);
// A device access of 1 to 32 bytes: one bus cycle up to 8 bytes, wider ones
// as 8-byte cycles in ascending address order. Bytes in memory order.
void deviceRead(TrapBus &bus, uint64_t address, unsigned width, uint8_t *out);
void deviceWrite(TrapBus &bus, uint64_t address, unsigned width, const uint8_t *in);

// A port in/out or a plain load or store of a general-purpose register or an
// immediate (TrapPlain.cpp): what the trap needs of it, taken from the decoder
// once. kind None: any other instruction.
struct PlainForm {
  enum Kind : uint8_t { None, PortIn, PortOut, Load, LoadZeroExtend, LoadSignExtend, StoreRegister, StoreImmediate };
  static constexpr int8_t kNone = -1, kRip = 16;  // base/index that is no register, or the instruction pointer
  Kind kind = None;
  uint8_t width = 0;      // bytes on the bus
  int8_t reg = -1;        // the register read or written (gpr index)
  uint8_t regBytes = 0;   // its width as the instruction names it
  bool highByte = false;  // AH, CH, DH, BH
  bool portInDx = false;
  uint16_t port = 0;  // an immediate port
  int8_t base = kNone, index = kNone;
  uint8_t scale = 1;
  int64_t displacement = 0;
  uint64_t immediate = 0;  // a stored immediate, at the operand's width
};
PlainForm plainForm(const ZydisDecodedInstruction &ins, const ZydisDecodedOperand *ops);
// Carries out a plain form (not None) of `length` bytes as emulateTrappedAccess
// does; refused (nothing changed, `why` says why) if its address is not inside
// one device window.
std::optional<TrappedAccess> runPlain(const PlainForm &f, unsigned length, CpuRegisters &cpu, TrapBus &bus,
                                      std::string &why);

// Runs `ins` (its bytes at `code`) natively with memory operand `memIndex`,
// at `address` in a device window, replaced by a scratch copy of the device's
// bytes (TrapExecute.cpp).
std::optional<TrappedAccess> executeOnScratch(const uint8_t *code, const ZydisDecodedInstruction &ins,
                                              const ZydisDecodedOperand *ops, unsigned memIndex, uint64_t address,
                                              CpuRegisters &cpu, TrapBus &bus, std::string &why);
// in/out, and the string instructions (movs, stos, lods, ins, outs, with or
// without rep) of which an operand is a port or lies in a device window
// (TrapString.cpp).
std::optional<TrappedAccess> emulatePortOrString(const ZydisDecodedInstruction &ins, const ZydisDecodedOperand *ops,
                                                 CpuRegisters &cpu, TrapBus &bus, std::string &why);

}  // namespace emu
