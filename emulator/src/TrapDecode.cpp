// Decoding of one trapped instruction, with Zydis, and the choice of how it is
// carried out: port and string instructions element by element
// (TrapString.cpp), any other instruction with one memory operand in a device
// window natively on a scratch copy of the device's bytes (TrapExecute.cpp).
// Anything else is refused with the reason, and the caller stops the boot.
#include <Zydis/Zydis.h>

#include <cstring>
#include <span>

#include "TrapInternal.h"
#include "emu/Text.h"

namespace emu {

namespace {

const ZydisDecoder &decoder() {
  static const ZydisDecoder d = [] {
    ZydisDecoder x;
    ZydisDecoderInit(&x, kTrapMode, ZYDIS_STACK_WIDTH_64);
    return x;
  }();
  return d;
}

// The instructions decoded last, by address: a driver polls a device through
// the same few instructions thousands of times, and decoding is the largest
// part of the platform's own share of a trapped access. An entry is used only
// while the bytes at its address are those decoded (an image loaded again at
// the same address may hold other code).
struct DecodedAt {
  uint64_t rip = 0;
  uint8_t length = 0;  // 0: empty
  uint8_t bytes[15] = {};
  PlainForm plain;  // a form carried out without the general machinery (TrapPlain.cpp)
  ZydisDecodedInstruction ins;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
};
constexpr size_t kDecodedEntries = 64;

const DecodedAt *decode(std::span<const uint8_t> code, uint64_t rip) {
  thread_local DecodedAt cache[kDecodedEntries];
  DecodedAt &e = cache[(rip ^ (rip >> 6)) % kDecodedEntries];
  if (e.length != 0 && e.rip == rip && e.length <= code.size() && std::memcmp(e.bytes, code.data(), e.length) == 0)
    return &e;
  e.length = 0;
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder(), code.data(), code.size(), &e.ins, e.ops))) return nullptr;
  e.plain = plainForm(e.ins, e.ops);
  e.rip = rip;
  e.length = e.ins.length;
  std::memcpy(e.bytes, code.data(), e.length);
  return &e;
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

}  // namespace

// These four sit in bits 8 to 15 of their enclosing register, so width alone cannot tell AH from
// AL; readers and writers must ask here first.
bool isHighByte(ZydisRegister r) {
  return r == ZYDIS_REGISTER_AH || r == ZYDIS_REGISTER_CH || r == ZYDIS_REGISTER_DH || r == ZYDIS_REGISTER_BH;
}

int gprIndex(ZydisRegister r) {
  ZydisRegister full = ZydisRegisterGetLargestEnclosing(kTrapMode, r);
  if (full < ZYDIS_REGISTER_RAX || full > ZYDIS_REGISTER_R15) return -1;
  return static_cast<int>(full - ZYDIS_REGISTER_RAX);
}

std::optional<uint64_t> readRegister(const CpuRegisters &cpu, ZydisRegister r) {
  int i = gprIndex(r);
  if (i < 0) return std::nullopt;
  return readGprPart(cpu.gpr[i], ZydisRegisterGetWidth(kTrapMode, r) / 8, isHighByte(r));
}

bool writeRegister(CpuRegisters &cpu, ZydisRegister r, uint64_t value) {
  int i = gprIndex(r);
  if (i < 0) return false;
  writeGprPart(cpu.gpr[i], ZydisRegisterGetWidth(kTrapMode, r) / 8, isHighByte(r), value);
  return true;
}

bool windowAccess(uint64_t address, unsigned width, TrapBus &bus, std::string &why) {
  if (bus.mmioClaims(address, width)) return true;
  bool first = bus.mmioClaims(address, 1), last = bus.mmioClaims(address + width - 1, 1);
  if (first || last)
    why = "an access of " + std::to_string(width) + " bytes at " + hex(address, 8) + " that crosses the " +
          (first ? "end" : "start") + " of a device window";
  else why = "an access to " + hex(address, 8) + " (width " + std::to_string(width) + ") outside every device window";
  return false;
}

void deviceRead(TrapBus &bus, uint64_t address, unsigned width, uint8_t *out) {
  for (unsigned at = 0; at < width; at += 8) {
    unsigned n = width - at < 8 ? width - at : 8;
    uint64_t v = bus.mmioRead(address + at, n) & widthMask(n);
    std::memcpy(out + at, &v, n);
  }
}

void deviceWrite(TrapBus &bus, uint64_t address, unsigned width, const uint8_t *in) {
  for (unsigned at = 0; at < width; at += 8) {
    unsigned n = width - at < 8 ? width - at : 8;
    uint64_t v = 0;
    std::memcpy(&v, in + at, n);
    bus.mmioWrite(address + at, n, v);
  }
}

std::optional<TrappedAccess> emulateTrappedAccess(std::span<const uint8_t> code, CpuRegisters &cpu, TrapBus &bus,
                                                  std::string &why) {
  const DecodedAt *decoded = decode(code, cpu.rip);
  if (decoded == nullptr) {
    why = "the instruction does not decode";
    return std::nullopt;
  }
  // Copies: the access may run image code that traps in turn and refills the entry.
  if (decoded->plain.kind != PlainForm::None) {
    const PlainForm plain = decoded->plain;
    return runPlain(plain, decoded->length, cpu, bus, why);
  }
  const ZydisDecodedInstruction ins = decoded->ins;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  std::memcpy(ops, decoded->ops, sizeof(ZydisDecodedOperand) * ins.operand_count);
  if (ins.mnemonic == ZYDIS_MNEMONIC_IN || ins.mnemonic == ZYDIS_MNEMONIC_OUT ||
      ins.meta.category == ZYDIS_CATEGORY_STRINGOP || ins.meta.category == ZYDIS_CATEGORY_IOSTRINGOP)
    return emulatePortOrString(ins, ops, cpu, bus, why);
  int memIndex = -1;
  for (unsigned i = 0; i < ins.operand_count; ++i) {
    if (ops[i].type != ZYDIS_OPERAND_TYPE_MEMORY || ops[i].mem.type != ZYDIS_MEMOP_TYPE_MEM) continue;
    if (memIndex >= 0 || i >= ins.operand_count_visible) {
      why = std::string("an instruction with more than one or an implicit memory operand (") +
            ZydisMnemonicGetString(ins.mnemonic) + ")";
      return std::nullopt;
    }
    memIndex = static_cast<int>(i);
  }
  if (memIndex < 0) {
    why = std::string("an instruction with no memory operand the platform can carry out (") +
          ZydisMnemonicGetString(ins.mnemonic) + ")";
    return std::nullopt;
  }
  auto address = effectiveAddress(ins, ops[memIndex], cpu, why);
  if (!address) return std::nullopt;
  return executeOnScratch(code.data(), ins, ops, static_cast<unsigned>(memIndex), *address, cpu, bus, why);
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
