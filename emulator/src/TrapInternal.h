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

// Index into CpuRegisters::gpr of the 64-bit register enclosing `r`, or -1.
int gprIndex(ZydisRegister r);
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
