// Decoding and emulation of one trapped instruction, with Zydis. Only the
// forms a compiler emits for port and device-register access are carried out:
// in/out with an immediate or DX port, and mov/movzx/movsx/movsxd between a
// register (or an immediate) and memory. Anything else is refused with the
// reason, and the caller stops the boot.
#include <Zydis/Zydis.h>

#include <cstring>

#include "emu/ImageTraps.h"
#include "emu/Text.h"

namespace emu {

namespace {

// The main path decodes the bytes at a faulting instruction, works out the register and memory or
// port operands, performs the access through a TrapBus and moves the instruction pointer past it.
// Each step that can refuse comes before the bus is touched, and register changes are built in a
// copy that replaces the caller's CpuRegisters only on success, so a refusal leaves both the
// device and the registers as they were. The remaining entry points only inspect code: they print
// an instruction, measure it, or find where it would store, and they share the same decoder and
// address calculation.
constexpr ZydisMachineMode kMode = ZYDIS_MACHINE_MODE_LONG_64;

// Built on first use and constant afterwards, so one decoder serves every call.
const ZydisDecoder &decoder() {
  static const ZydisDecoder d = [] {
    ZydisDecoder x;
    ZydisDecoderInit(&x, kMode, ZYDIS_STACK_WIDTH_64);
    return x;
  }();
  return d;
}

// Full width is a separate case because shifting a 64-bit value by 64 is undefined. mask(2) is
// 0xFFFF.
uint64_t mask(unsigned bytes) { return bytes >= 8 ? ~0ull : (1ull << (8 * bytes)) - 1; }

// These four sit in bits 8 to 15 of their enclosing register, so width alone cannot tell AH from
// AL; readers and writers must ask here first.
bool isHighByte(ZydisRegister r) {
  return r == ZYDIS_REGISTER_AH || r == ZYDIS_REGISTER_CH || r == ZYDIS_REGISTER_DH || r == ZYDIS_REGISTER_BH;
}

// Index into CpuRegisters::gpr of the 64-bit register enclosing `r`, or -1.
int gprIndex(ZydisRegister r) {
  // Zydis numbers RAX to R15 in encoding order, the order the signal handler uses to fill gpr. BL
  // gives RBX and so index 3; vector, segment and instruction pointer registers fall outside the
  // range.
  ZydisRegister full = ZydisRegisterGetLargestEnclosing(kMode, r);
  if (full < ZYDIS_REGISTER_RAX || full > ZYDIS_REGISTER_R15) return -1;
  return static_cast<int>(full - ZYDIS_REGISTER_RAX);
}

std::optional<uint64_t> readRegister(const CpuRegisters &cpu, ZydisRegister r) {
  int i = gprIndex(r);
  if (i < 0) return std::nullopt;
  unsigned bits = ZydisRegisterGetWidth(kMode, r);
  if (isHighByte(r)) return (cpu.gpr[i] >> 8) & 0xFF;
  return cpu.gpr[i] & mask(bits / 8);
}

// Writes as the processor does: 32-bit destinations clear the upper half,
// 8- and 16-bit ones leave the other bits alone.
bool writeRegister(CpuRegisters &cpu, ZydisRegister r, uint64_t value) {
  int i = gprIndex(r);
  if (i < 0) return false;
  unsigned bits = ZydisRegisterGetWidth(kMode, r);
  uint64_t &g = cpu.gpr[i];
  // Only bits 8 to 15 change: writing 0xAB to AH when RAX is 0x1234 gives 0xAB34.
  if (isHighByte(r)) g = (g & ~0xFF00ull) | ((value & 0xFF) << 8);
  else if (bits == 64) g = value;
  else if (bits == 32) g = value & 0xFFFFFFFFull;
  else g = (g & ~mask(bits / 8)) | (value & mask(bits / 8));
  return true;
}

// Moves the value's sign bit up to bit 63 and shifts back arithmetically: 0x80 of one byte becomes
// 0xFFFFFFFFFFFFFF80. The width must be 1 to 8, since 0 would shift by 64.
int64_t signExtend(uint64_t v, unsigned bytes) {
  unsigned shift = 64 - 8 * bytes;
  return static_cast<int64_t>(v << shift) >> shift;
}

// Computes the address from the register values at the fault. On failure it returns nothing and
// leaves the reason in `why`.
std::optional<uint64_t> effectiveAddress(const ZydisDecodedInstruction &ins, const ZydisDecodedOperand &op,
                                         const CpuRegisters &cpu, std::string &why) {
  // The calculation below adds no segment base, so for these segments its result would be the
  // wrong address.
  if (op.mem.segment == ZYDIS_REGISTER_FS || op.mem.segment == ZYDIS_REGISTER_GS) {
    why = "an FS/GS-relative access";
    return std::nullopt;
  }
  ZydisRegisterContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  for (auto r : {op.mem.base, op.mem.index}) {
    // RIP needs no entry in the context because Zydis derives it from the instruction's start and
    // length: at 0x1000, with length 6 and displacement 0x10, the address is 0x1016.
    if (r == ZYDIS_REGISTER_NONE || r == ZYDIS_REGISTER_RIP) continue;
    auto v = readRegister(cpu, r);
    if (!v) {
      why = "an address formed from a register the platform does not track";
      return std::nullopt;
    }
    ctx.values[r] = *v;
  }
  ZyanU64 address = 0;
  if (!ZYAN_SUCCESS(ZydisCalcAbsoluteAddressEx(&ins, &op, cpu.rip, &ctx, &address))) {
    why = "an address Zydis cannot compute";
    return std::nullopt;
  }
  return address;
}

// A memory operand the platform can carry out: a width the MMIO bus takes, at
// an address inside a device window.
bool deviceAccess(const TrappedAccess &a, TrapBus &bus, std::string &why) {
  // This also bounds the width for mask, signExtend and the sign-bit shift in arithmeticFlags,
  // which rely on 1 to 8 bytes.
  if (a.width != 1 && a.width != 2 && a.width != 4 && a.width != 8) {
    why = "a memory access of width " + std::to_string(a.width);
    return false;
  }
  if (!bus.mmioClaims(a.address, a.width)) {
    why = "an access to " + hex(a.address, 8) + " (width " + std::to_string(a.width) + ") outside every device window";
    return false;
  }
  return true;
}

// Flags of a logic or add/sub result, as the processor sets them.
constexpr uint64_t kCF = 1u << 0, kPF = 1u << 2, kAF = 1u << 4, kZF = 1u << 6, kSF = 1u << 7, kOF = 1u << 11;

// Expects a, b and r already cut to the operand width; stray upper bits would upset the carry
// comparisons. For or, and, xor and test, carry, overflow and adjust stay clear.
uint64_t arithmeticFlags(ZydisMnemonic m, uint64_t a, uint64_t b, uint64_t r, unsigned bytes) {
  uint64_t top = 1ull << (8 * bytes - 1), f = 0;
  if (r == 0) f |= kZF;
  if (r & top) f |= kSF;
  if (__builtin_parity(static_cast<unsigned>(r & 0xFF)) == 0) f |= kPF;
  if (m == ZYDIS_MNEMONIC_ADD) {
    // A sum that wrapped is smaller than either operand: in one byte, 0xF0 + 0x20 gives 0x10, so
    // carry is set.
    if (r < a) f |= kCF;
    // Overflow means both operands have the sign the result lacks, as in 0x7F + 0x01 = 0x80.
    if ((a ^ r) & (b ^ r) & top) f |= kOF;
    // The exclusive or of operands and result exposes the carry into bit 4: 0x0F + 0x01 = 0x10
    // sets it.
    if ((a ^ b ^ r) & 0x10) f |= kAF;
  } else if (m == ZYDIS_MNEMONIC_SUB || m == ZYDIS_MNEMONIC_CMP) {
    if (a < b) f |= kCF;
    // A subtraction overflows when the operands differ in sign and the result's sign differs from
    // a's, as in 0x80 - 0x01 = 0x7F.
    if ((a ^ b) & (a ^ r) & top) f |= kOF;
    if ((a ^ b ^ r) & 0x10) f |= kAF;
  }
  return f;
}

// or/and/xor/add/sub/cmp/test with one operand in a device window: the
// register is read once, and written back unless the instruction only compares.
std::optional<TrappedAccess> emulateArithmetic(const ZydisDecodedInstruction &ins, const ZydisDecodedOperand *ops,
                                               CpuRegisters &cpu, TrapBus &bus, std::string &why) {
  // The read and the write below are two separate bus calls, so the atomicity a lock prefix
  // promises cannot be given.
  if (ins.operand_count_visible != 2 || (ins.attributes & ZYDIS_ATTRIB_HAS_LOCK)) {
    why = std::string("a locked or unusual ") + ZydisMnemonicGetString(ins.mnemonic);
    return std::nullopt;
  }
  int memIndex = ops[0].type == ZYDIS_OPERAND_TYPE_MEMORY ? 0 : ops[1].type == ZYDIS_OPERAND_TYPE_MEMORY ? 1 : -1;
  if (memIndex < 0) {
    why = "an arithmetic instruction with no memory operand";
    return std::nullopt;
  }
  const ZydisDecodedOperand &mem = ops[memIndex], &other = ops[1 - memIndex];
  auto address = effectiveAddress(ins, mem, cpu, why);
  if (!address) return std::nullopt;
  TrappedAccess a;
  a.length = ins.length;
  a.address = *address;
  a.width = mem.size / 8;
  if (!deviceAccess(a, bus, why)) return std::nullopt;
  uint64_t operand;
  if (other.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
    // Zydis sign-extends short immediates to 64 bits, so they are cut to the access width: a byte
    // immediate of -1 on a 32-bit operand becomes 0xFFFFFFFF.
    operand = other.imm.value.u & mask(a.width);
  } else if (auto v = other.type == ZYDIS_OPERAND_TYPE_REGISTER ? readRegister(cpu, other.reg.value) : std::nullopt) {
    operand = *v & mask(a.width);
  } else {
    why = "an operand the platform does not track";
    return std::nullopt;
  }
  // All refusals are behind this point. A device read can have side effects, so it must not happen
  // for an instruction that is then given up.
  uint64_t memValue = bus.mmioRead(a.address, a.width) & mask(a.width);
  // x is the destination operand and y the source, which matters for sub and cmp. With EAX = 5 and
  // 7 in the device register, `sub eax, [mem]` gives 0xFFFFFFFE with carry and sign set.
  uint64_t x = memIndex == 0 ? memValue : operand, y = memIndex == 0 ? operand : memValue, r = 0;
  ZydisMnemonic m = ins.mnemonic;
  switch (m) {
    case ZYDIS_MNEMONIC_OR: r = x | y; break;
    case ZYDIS_MNEMONIC_XOR: r = x ^ y; break;
    case ZYDIS_MNEMONIC_ADD: r = x + y; break;
    case ZYDIS_MNEMONIC_SUB:
    case ZYDIS_MNEMONIC_CMP: r = x - y; break;
    default: r = x & y; break;  // and, test
  }
  r &= mask(a.width);
  CpuRegisters next = cpu;
  // Only the six arithmetic flags are replaced; the others, such as the direction and trap flags,
  // keep their values.
  next.rflags = (cpu.rflags & ~(kCF | kPF | kAF | kZF | kSF | kOF)) | arithmeticFlags(m, x, y, r, a.width);
  bool writes = m != ZYDIS_MNEMONIC_CMP && m != ZYDIS_MNEMONIC_TEST;
  a.value = memValue;
  if (writes && memIndex == 0) {
    bus.mmioWrite(a.address, a.width, r);
    a.write = true;
    a.value = r;
  } else if (writes) {
    writeRegister(next, other.reg.value, r);
  }
  next.rip += ins.length;
  cpu = next;
  return a;
}

}  // namespace

// `cpu` holds the state at the fault, with rip at the start of the instruction. On success it
// holds the state after the instruction, which the fault handler copies back into the signal
// context; otherwise `why` says what was refused.
std::optional<TrappedAccess> emulateTrappedAccess(std::span<const uint8_t> code, CpuRegisters &cpu, TrapBus &bus,
                                                  std::string &why) {
  ZydisDecodedInstruction ins;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder(), code.data(), code.size(), &ins, ops))) {
    why = "the instruction does not decode";
    return std::nullopt;
  }
  CpuRegisters next = cpu;
  TrappedAccess a;
  a.length = ins.length;
  const unsigned visible = ins.operand_count_visible;

  if (ins.mnemonic == ZYDIS_MNEMONIC_IN || ins.mnemonic == ZYDIS_MNEMONIC_OUT) {
    bool in = ins.mnemonic == ZYDIS_MNEMONIC_IN;
    if (visible != 2) {
      why = "a port instruction of an unexpected form";
      return std::nullopt;
    }
    const ZydisDecodedOperand &data = in ? ops[0] : ops[1];
    const ZydisDecodedOperand &port = in ? ops[1] : ops[0];
    a.io = true;
    a.write = !in;
    a.width = data.size / 8;
    // An immediate port is a single byte, so it reaches ports 0 to 0xFF; higher ports go through
    // DX.
    if (port.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) a.address = port.imm.value.u & 0xFF;
    else a.address = *readRegister(cpu, ZYDIS_REGISTER_DX);
    if (in) {
      a.value = bus.ioRead(static_cast<uint16_t>(a.address), a.width) & mask(a.width);
      // The partial-register rules apply here too: `in al, dx` keeps the rest of RAX, while `in
      // eax, dx` clears its upper half.
      writeRegister(next, data.reg.value, a.value);
    } else {
      a.value = *readRegister(cpu, data.reg.value);
      bus.ioWrite(static_cast<uint16_t>(a.address), a.width, static_cast<uint32_t>(a.value));
    }
    // Without this step the image would resume at the same instruction and trap again.
    next.rip += ins.length;
    cpu = next;
    return a;
  }

  switch (ins.mnemonic) {
    case ZYDIS_MNEMONIC_OR:
    case ZYDIS_MNEMONIC_AND:
    case ZYDIS_MNEMONIC_XOR:
    case ZYDIS_MNEMONIC_ADD:
    case ZYDIS_MNEMONIC_SUB:
    case ZYDIS_MNEMONIC_CMP:
    case ZYDIS_MNEMONIC_TEST: return emulateArithmetic(ins, ops, cpu, bus, why);
    case ZYDIS_MNEMONIC_MOV:
    case ZYDIS_MNEMONIC_MOVZX:
    case ZYDIS_MNEMONIC_MOVSX:
    case ZYDIS_MNEMONIC_MOVSXD: break;
    default:
      why = std::string("an instruction the platform does not emulate (") + ZydisMnemonicGetString(ins.mnemonic) + ")";
      return std::nullopt;
  }
  // Exactly one operand must be memory; equal answers mean neither or both are.
  if (visible != 2 || (ops[0].type == ZYDIS_OPERAND_TYPE_MEMORY) == (ops[1].type == ZYDIS_OPERAND_TYPE_MEMORY)) {
    why = "a move with no memory operand";
    return std::nullopt;
  }
  bool store = ops[0].type == ZYDIS_OPERAND_TYPE_MEMORY;
  const ZydisDecodedOperand &mem = store ? ops[0] : ops[1];
  const ZydisDecodedOperand &other = store ? ops[1] : ops[0];
  auto address = effectiveAddress(ins, mem, cpu, why);
  if (!address) return std::nullopt;
  a.address = *address;
  // The width comes from the memory side, not the register: `movzx eax, byte ptr [mem]` is a
  // one-byte device access.
  a.width = mem.size / 8;
  a.write = store;
  if (!deviceAccess(a, bus, why)) return std::nullopt;
  if (store) {
    if (other.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
      a.value = other.imm.value.u & mask(a.width);
    } else {
      auto v = readRegister(cpu, other.reg.value);
      if (!v || other.type != ZYDIS_OPERAND_TYPE_REGISTER) {
        why = "a store from a register the platform does not track";
        return std::nullopt;
      }
      a.value = *v & mask(a.width);
    }
    bus.mmioWrite(a.address, a.width, a.value);
  } else {
    // Checked before the read, so that a load with nowhere to put its result never reaches the
    // device.
    if (other.type != ZYDIS_OPERAND_TYPE_REGISTER || gprIndex(other.reg.value) < 0) {
      why = "a load into a register the platform does not track";
      return std::nullopt;
    }
    a.value = bus.mmioRead(a.address, a.width) & mask(a.width);
    uint64_t result = a.value;
    // Extended to 64 bits whatever the destination; writeRegister then cuts it, so a byte 0x80
    // loaded into EAX leaves 0x00000000FFFFFF80 in RAX. The other moves keep the zero-extended
    // value.
    if (ins.mnemonic == ZYDIS_MNEMONIC_MOVSX || ins.mnemonic == ZYDIS_MNEMONIC_MOVSXD)
      result = static_cast<uint64_t>(signExtend(a.value, a.width));
    writeRegister(next, other.reg.value, result);
  }
  next.rip += ins.length;
  cpu = next;
  return a;
}

// `address` is where the code runs, so relative operands are printed as absolute targets.
// Undecodable bytes give "?", which keeps fault messages usable.
std::string disassembleOne(std::span<const uint8_t> code, uint64_t address) {
  ZydisDecodedInstruction ins;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder(), code.data(), code.size(), &ins, ops))) return "?";
  ZydisFormatter f;
  ZydisFormatterInit(&f, ZYDIS_FORMATTER_STYLE_INTEL);
  char text[128];
  if (!ZYAN_SUCCESS(ZydisFormatterFormatInstruction(&f, &ins, ops, ins.operand_count_visible, text, sizeof text,
                                                    address, nullptr)))
    return "?";
  return text;
}

// Returns 0 for undecodable bytes; the fault messages then show up to four raw bytes instead.
unsigned instructionLength(std::span<const uint8_t> code) {
  ZydisDecodedInstruction ins;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder(), code.data(), code.size(), &ins, ops))) return 0;
  return ins.length;
}

// Finds the first memory operand the instruction writes, without performing the store. The
// guarded-store code uses it to know which bytes to report after the instruction has run.
std::optional<StoreTarget> storeTarget(std::span<const uint8_t> code, const CpuRegisters &cpu) {
  ZydisDecodedInstruction ins;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder(), code.data(), code.size(), &ins, ops))) return std::nullopt;
  // operand_count includes hidden operands, unlike the visible count used for emulation, so
  // implicit stores are found as well.
  for (unsigned i = 0; i < ins.operand_count; ++i) {
    const auto &op = ops[i];
    if (op.type != ZYDIS_OPERAND_TYPE_MEMORY || op.mem.type != ZYDIS_MEMOP_TYPE_MEM ||
        !(op.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) || op.size == 0)
      continue;
    std::string why;
    auto address = effectiveAddress(ins, op, cpu, why);
    if (!address) return std::nullopt;
    // K0 in this place means no masking. With a real mask some elements may stay unwritten, so the
    // caller reports the bytes that changed and not the full width.
    bool masked = ins.avx.mask.reg != ZYDIS_REGISTER_NONE && ins.avx.mask.reg != ZYDIS_REGISTER_K0;
    return StoreTarget{*address, static_cast<unsigned>(op.size / 8), masked};
  }
  return std::nullopt;
}

}  // namespace emu
