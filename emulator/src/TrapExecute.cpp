// Native execution of a trapped instruction whose memory operand lies in a
// device window. Nothing here knows what an opcode does: the instruction is
// re-encoded (Zydis's encoder) with its memory operand moved to a scratch
// buffer and run once, natively, by a stub that loads the image's registers
// and flags before it and stores them after it. The platform reads the device
// into the scratch buffer first if the instruction reads its operand, and
// writes the scratch buffer to the device afterwards if it writes it: every
// form the processor has (read-modify-write, shifts, bit tests, setcc, cmovcc,
// xchg, cmpxchg, locked forms, SSE/AVX moves) comes out as the processor would
// leave it, with one read and one write at most.
//
// Stubs are made once per instruction address and kept: a driver polls the
// same few instructions thousands of times. They are written through the
// code pages' writable view (CodePages.h): making one changes no page's
// protection and costs no system call.
#include <cstring>
#include <unordered_map>

#include "CodePages.h"
#include "TrapInternal.h"

namespace emu {

namespace {

// The stubs' code and, right after it, their data, reached RIP-relative.
constexpr size_t kCodeBytes = 64 * 1024, kDataBytes = 4096;
struct StubData {
  uint64_t gpr[16];
  uint64_t flags;
  uint32_t mxcsr;
  uint32_t hostMxcsr;
  alignas(64) uint8_t scratch[64];
  alignas(32) uint8_t vec[16][32];
};
static_assert(sizeof(StubData) <= kDataBytes);

struct Stub {
  uint8_t bytes[15];
  unsigned length;
  void (*run)();
};

struct Arena {
  uint8_t *code = nullptr;      // where stubs run
  uint8_t *writable = nullptr;  // the same bytes, where they are written
  StubData *data = nullptr;
  size_t used = 0;
  std::unordered_map<uint64_t, Stub> stubs;  // by instruction address
  // Instructions being carried out: a device may call back into image code
  // that traps again, inside the outer one's device cycles. The stubs are
  // started again from empty only when none is in use.
  unsigned active = 0;
};

Arena &arena() {
  static Arena a = [] {
    Arena x;
    CodePages pages = mapCodePages(kCodeBytes, kDataBytes);
    if (pages.executable == nullptr) return x;
    x.code = pages.executable;
    x.writable = pages.writable;
    x.data = reinterpret_cast<StubData *>(x.code + kCodeBytes);
    return x;
  }();
  return a;
}

// A small assembler for the stub's fixed parts: loads and stores between
// registers and the data block, RIP-relative.
class Emitter {
 public:
  Emitter(uint8_t *at, uint64_t runtime) : at_(at), start_(runtime) {}
  uint64_t ip() const { return start_ + n_; }
  size_t size() const { return n_; }
  void bytes(std::initializer_list<uint8_t> b) {
    for (uint8_t x : b) at_[n_++] = x;
  }
  void raw(const uint8_t *b, size_t len) {
    std::memcpy(at_ + n_, b, len);
    n_ += len;
  }
  void disp(uint64_t target) {  // the instruction ends with this displacement
    auto d = static_cast<int32_t>(static_cast<int64_t>(target - (ip() + 4)));
    std::memcpy(at_ + n_, &d, 4);
    n_ += 4;
  }
  // mov r64, [rip+target] (load) or mov [rip+target], r64
  void movGpr(int reg, uint64_t target, bool load) {
    bytes({static_cast<uint8_t>(0x48 | (reg >= 8 ? 4 : 0)), static_cast<uint8_t>(load ? 0x8B : 0x89),
           static_cast<uint8_t>(((reg & 7) << 3) | 5)});
    disp(target);
  }
  // vmovdqu ymmN, [rip+target] or the store
  void movYmm(int reg, uint64_t target, bool load) {
    bytes({0xC5, static_cast<uint8_t>(reg >= 8 ? 0x7E : 0xFE), static_cast<uint8_t>(load ? 0x6F : 0x7F),
           static_cast<uint8_t>(((reg & 7) << 3) | 5)});
    disp(target);
  }

 private:
  uint8_t *at_;
  uint64_t start_;
  size_t n_ = 0;
};

constexpr int kRsp = 4;

// Builds the stub for `ins` with its memory operand `memIndex` moved to the
// scratch buffer. `vectors`: bit N set if the instruction names xmmN/ymmN.
bool buildStub(Arena &a, const ZydisDecodedInstruction &ins, const ZydisDecodedOperand *ops, unsigned memIndex,
               unsigned vectors, Stub &out, std::string &why) {
  ZydisEncoderRequest req;
  if (!ZYAN_SUCCESS(ZydisEncoderDecodedInstructionToEncoderRequest(&ins, ops, ins.operand_count_visible, &req))) {
    why = "an instruction the encoder cannot take apart";
    return false;
  }
  auto &mem = req.operands[memIndex].mem;
  const auto scratch = reinterpret_cast<uint64_t>(a.data->scratch);
  mem.base = ZYDIS_REGISTER_RIP;
  mem.index = ZYDIS_REGISTER_NONE;
  mem.scale = 0;
  mem.displacement = static_cast<ZyanI64>(scratch);
  constexpr size_t kMaxStub = 512;
  if (a.used + kMaxStub > kCodeBytes) {  // full: start again, unless an outer access's stub is in use
    if (a.active > 1) {
      why = "no room for another execution stub inside a device's call back into the image";
      return false;
    }
    a.stubs.clear();
    a.used = 0;
  }
  uint8_t buf[kMaxStub];
  auto base = reinterpret_cast<uint64_t>(a.code + a.used);
  Emitter e(buf, base);
  const auto data = reinterpret_cast<uint64_t>(a.data);
  auto gpr = [&](int i) { return data + offsetof(StubData, gpr) + 8 * i; };
  e.bytes({0x53, 0x55, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57});  // push rbx, rbp, r12-r15
  if (vectors != 0) {
    e.bytes({0x0F, 0xAE, 0x1D});  // stmxcsr [rip+hostMxcsr]: the caller's is restored after
    e.disp(data + offsetof(StubData, hostMxcsr));
    e.bytes({0x0F, 0xAE, 0x15});  // ldmxcsr [rip+mxcsr]
    e.disp(data + offsetof(StubData, mxcsr));
    for (int v = 0; v < 16; ++v)
      if (vectors & (1u << v)) e.movYmm(v, data + offsetof(StubData, vec) + 32 * v, true);
  }
  e.bytes({0xFF, 0x35});  // push qword [rip+flags]; popfq
  e.disp(data + offsetof(StubData, flags));
  e.bytes({0x9D});
  for (int i = 0; i < 16; ++i)
    if (i != kRsp) e.movGpr(i, gpr(i), true);
  uint8_t insBytes[ZYDIS_MAX_INSTRUCTION_LENGTH];
  ZyanUSize insLength = sizeof insBytes;
  if (!ZYAN_SUCCESS(ZydisEncoderEncodeInstructionAbsolute(&req, insBytes, &insLength, e.ip()))) {
    why = "an instruction the encoder cannot re-target";
    return false;
  }
  e.raw(insBytes, insLength);
  for (int i = 0; i < 16; ++i)
    if (i != kRsp) e.movGpr(i, gpr(i), false);
  e.bytes({0x9C, 0x8F, 0x05});  // pushfq; pop qword [rip+flags]
  e.disp(data + offsetof(StubData, flags));
  e.bytes({0xFC});  // cld: the caller's code expects the direction flag clear
  if (vectors != 0) {
    for (int v = 0; v < 16; ++v)
      if (vectors & (1u << v)) e.movYmm(v, data + offsetof(StubData, vec) + 32 * v, false);
    e.bytes({0x0F, 0xAE, 0x1D});  // stmxcsr [rip+mxcsr]
    e.disp(data + offsetof(StubData, mxcsr));
    e.bytes({0x0F, 0xAE, 0x15});  // ldmxcsr [rip+hostMxcsr]
    e.disp(data + offsetof(StubData, hostMxcsr));
    e.bytes({0xC5, 0xF8, 0x77});  // vzeroupper
  }
  e.bytes({0x41, 0x5F, 0x41, 0x5E, 0x41, 0x5D, 0x41, 0x5C, 0x5D, 0x5B, 0xC3});  // pop r15-r12, rbp, rbx; ret
  std::memcpy(a.writable + a.used, buf, e.size());
  out.run = reinterpret_cast<void (*)()>(a.code + a.used);
  a.used += (e.size() + 15) & ~size_t{15};
  return true;
}

// The registers an instruction names: refused if it uses one the stub does
// not carry (the stack pointer, a branch's instruction pointer, x87, MMX,
// segment, mask or 512-bit registers); vector registers as a bit set.
bool registersCarried(const ZydisDecodedInstruction &ins, const ZydisDecodedOperand *ops, unsigned &vectors,
                      std::string &why) {
  vectors = 0;
  for (unsigned i = 0; i < ins.operand_count; ++i) {
    if (ops[i].type != ZYDIS_OPERAND_TYPE_REGISTER) continue;
    ZydisRegister r = ops[i].reg.value;
    switch (ZydisRegisterGetClass(r)) {
      case ZYDIS_REGCLASS_GPR8:
      case ZYDIS_REGCLASS_GPR16:
      case ZYDIS_REGCLASS_GPR32:
      case ZYDIS_REGCLASS_GPR64:
        if (ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LONG_64, r) == ZYDIS_REGISTER_RSP) {
          why =
              std::string("an instruction that uses the stack pointer (") + ZydisMnemonicGetString(ins.mnemonic) + ")";
          return false;
        }
        break;
      case ZYDIS_REGCLASS_XMM:
      case ZYDIS_REGCLASS_YMM: vectors |= 1u << ZydisRegisterGetId(r); break;
      case ZYDIS_REGCLASS_FLAGS: break;
      default:
        if (r == ZYDIS_REGISTER_MXCSR) break;
        why = std::string("an instruction on registers the platform does not carry (") +
              ZydisMnemonicGetString(ins.mnemonic) + " " + ZydisRegisterGetString(r) + ")";
        return false;
    }
  }
  return true;
}

// The vector registers of the interrupted code, in the signal frame's XSAVE
// image: the low halves in the legacy area, the upper halves of the ymm
// registers in the AVX component (present when its bit is set in the header).
constexpr size_t kXmmOffset = 160, kMxcsrOffset = 24, kXstateBvOffset = 512, kYmmHiOffset = 576;
constexpr size_t kSwReservedOffset = 464;
constexpr uint32_t kXstateMagic = 0x46505853;

bool hasXsave(const uint8_t *fpu) {
  uint32_t magic = 0, size = 0;
  std::memcpy(&magic, fpu + kSwReservedOffset, 4);
  std::memcpy(&size, fpu + kSwReservedOffset + 4, 4);  // extended_size
  return magic == kXstateMagic && size >= kYmmHiOffset + 256;
}

}  // namespace

std::optional<TrappedAccess> executeOnScratch(const uint8_t *code, const ZydisDecodedInstruction &ins,
                                              const ZydisDecodedOperand *ops, unsigned memIndex, uint64_t address,
                                              CpuRegisters &cpu, TrapBus &bus, std::string &why) {
  const ZydisDecodedOperand &mem = ops[memIndex];
  unsigned width = mem.size / 8;
  if (width != 1 && width != 2 && width != 4 && width != 8 && width != 16 && width != 32) {
    why = std::string("a memory access of width ") + std::to_string(width) + " (" +
          ZydisMnemonicGetString(ins.mnemonic) + ")";
    return std::nullopt;
  }
  unsigned vectors = 0;
  if (!registersCarried(ins, ops, vectors, why)) return std::nullopt;
  if (vectors != 0 && (cpu.fpu == nullptr || !hasXsave(cpu.fpu))) {
    why = "a vector instruction without the vector registers' saved state";
    return std::nullopt;
  }
  // A bit-string instruction with a register offset reaches beyond its
  // operand: the element it addresses is the one accessed, with the offset
  // taken inside it.
  int bitRegister = -1;
  uint64_t bitRegisterSaved = 0;
  if ((ins.mnemonic == ZYDIS_MNEMONIC_BT || ins.mnemonic == ZYDIS_MNEMONIC_BTS || ins.mnemonic == ZYDIS_MNEMONIC_BTR ||
       ins.mnemonic == ZYDIS_MNEMONIC_BTC) &&
      ops[1].type == ZYDIS_OPERAND_TYPE_REGISTER) {
    bitRegister = gprIndex(ops[1].reg.value);
    bitRegisterSaved = cpu.gpr[bitRegister];
    auto offset = signExtend(cpu.gpr[bitRegister] & widthMask(width), width);
    int64_t bits = 8 * width;
    int64_t element = offset >= 0 ? offset / bits : -((-offset + bits - 1) / bits);
    address += static_cast<uint64_t>(element * static_cast<int64_t>(width));
    cpu.gpr[bitRegister] = (cpu.gpr[bitRegister] & ~widthMask(width)) | static_cast<uint64_t>(offset - element * bits);
  }
  auto restoreBitRegister = [&] {
    if (bitRegister >= 0) cpu.gpr[bitRegister] = bitRegisterSaved;
  };
  if (!windowAccess(address, width, bus, why)) {
    restoreBitRegister();
    return std::nullopt;
  }
  Arena &a = arena();
  if (a.code == nullptr) {
    restoreBitRegister();
    why = "no memory for the execution stubs";
    return std::nullopt;
  }
  struct InUse {
    Arena &a;
    explicit InUse(Arena &arena) : a(arena) { ++a.active; }
    ~InUse() { --a.active; }
  } inUse(a);
  auto it = a.stubs.find(cpu.rip);
  Stub *stub = nullptr;
  if (it != a.stubs.end() && it->second.length == ins.length && std::memcmp(it->second.bytes, code, ins.length) == 0)
    stub = &it->second;
  if (stub == nullptr) {
    Stub s{};
    std::memcpy(s.bytes, code, ins.length);
    s.length = ins.length;
    if (!buildStub(a, ins, ops, memIndex, vectors, s, why)) {
      restoreBitRegister();
      return std::nullopt;
    }
    stub = &(a.stubs[cpu.rip] = s);
  }

  uint8_t actions = mem.actions;
  // A masked store writes only the elements its mask selects, though the
  // decoder calls it a plain write: the others must keep the device's bytes.
  if (ins.mnemonic == ZYDIS_MNEMONIC_VMASKMOVPS || ins.mnemonic == ZYDIS_MNEMONIC_VMASKMOVPD ||
      ins.mnemonic == ZYDIS_MNEMONIC_VPMASKMOVD || ins.mnemonic == ZYDIS_MNEMONIC_VPMASKMOVQ)
    if (actions & ZYDIS_OPERAND_ACTION_WRITE) actions = ZYDIS_OPERAND_ACTION_CONDWRITE;
  const bool reads = (actions & ZYDIS_OPERAND_ACTION_MASK_READ) || (actions & ZYDIS_OPERAND_ACTION_CONDWRITE);
  const bool writes = actions & ZYDIS_OPERAND_ACTION_WRITE, condWrites = actions & ZYDIS_OPERAND_ACTION_CONDWRITE;
  StubData &d = *a.data;
  uint8_t before[32] = {};
  if (reads) deviceRead(bus, address, width, before);
  std::memcpy(d.scratch, before, width);
  std::memcpy(d.gpr, cpu.gpr, sizeof d.gpr);
  d.flags = (cpu.rflags & (kStatusFlags | kDirectionFlag)) | 0x2;
  uint8_t *fpu = cpu.fpu;
  uint64_t bv = 0;
  if (vectors != 0) {
    std::memcpy(&d.mxcsr, fpu + kMxcsrOffset, 4);
    std::memcpy(&bv, fpu + kXstateBvOffset, 8);
    for (int v = 0; v < 16; ++v) {
      if (!(vectors & (1u << v))) continue;
      std::memcpy(d.vec[v], fpu + kXmmOffset + 16 * v, 16);
      if (bv & 4) std::memcpy(d.vec[v] + 16, fpu + kYmmHiOffset + 16 * v, 16);
      else std::memset(d.vec[v] + 16, 0, 16);
    }
  }
  stub->run();
  restoreBitRegister();
  for (int i = 0; i < 16; ++i)
    if (i != 4 && i != bitRegister) cpu.gpr[i] = d.gpr[i];
  cpu.rflags = (cpu.rflags & ~kStatusFlags) | (d.flags & kStatusFlags);
  if (vectors != 0) {
    std::memcpy(fpu + kMxcsrOffset, &d.mxcsr, 4);
    for (int v = 0; v < 16; ++v) {
      if (!(vectors & (1u << v))) continue;
      std::memcpy(fpu + kXmmOffset + 16 * v, d.vec[v], 16);
      std::memcpy(fpu + kYmmHiOffset + 16 * v, d.vec[v] + 16, 16);
    }
    bv |= 6;  // the SSE and AVX components now hold what was stored
    std::memcpy(fpu + kXstateBvOffset, &bv, 8);
  }
  TrappedAccess out;
  out.address = address;
  out.width = width;
  out.length = ins.length;
  out.cycles = reads ? 1 : 0;
  // The bytes the instruction left, copied out of the data block before the
  // device sees them: a device that calls back into trapping image code has
  // the data block used again.
  uint8_t after[32];
  std::memcpy(after, d.scratch, width);
  if (writes || (condWrites && std::memcmp(before, after, width) != 0)) {
    deviceWrite(bus, address, width, after);
    out.write = true;
    ++out.cycles;
  }
  std::memcpy(&out.value, out.write ? after : before, width < 8 ? width : 8);
  cpu.rip += ins.length;
  return out;
}

}  // namespace emu
