// The forms a driver's hardware backend compiles to, carried out without the
// general machinery: a port `in`/`out`, and a plain load or store of 1, 2, 4
// or 8 bytes (`mov`, `movzx`, `movsx`, `movsxd`) with an ordinary address.
// They are most trapped accesses (a polled register is read thousands of
// times), and what they do needs no native run: a load puts the device's value
// in the register as the processor would, a store sends the register's or the
// immediate's; flags are untouched. Everything about the instruction (its
// registers, address parts, width) is taken from the decoder once, when the
// instruction is first decoded (TrapDecode.cpp keeps it with the decoded
// instruction), so the trap itself only reads registers and calls the bus.
// Anything else, or any of these with an address that is not ordinary
// (FS/GS, 32-bit addressing), goes the general way.
#include "TrapInternal.h"

namespace emu {

namespace {

// The register an operand names, or -1 if it is not a general-purpose one
// other than the stack pointer (whose loads the general way refuses).
int dataRegister(const ZydisDecodedOperand &op, bool &highByte, unsigned &bytes) {
  if (op.type != ZYDIS_OPERAND_TYPE_REGISTER) return -1;
  switch (ZydisRegisterGetClass(op.reg.value)) {
    case ZYDIS_REGCLASS_GPR8:
    case ZYDIS_REGCLASS_GPR16:
    case ZYDIS_REGCLASS_GPR32:
    case ZYDIS_REGCLASS_GPR64: break;
    default: return -1;
  }
  int i = gprIndex(op.reg.value);
  if (i < 0 || i == 4) return -1;
  ZydisRegister r = op.reg.value;
  highByte = isHighByte(r);
  bytes = ZydisRegisterGetWidth(kTrapMode, r) / 8;
  return i;
}

// The address parts of an ordinary memory operand; false if it is not one.
bool addressParts(const ZydisDecodedInstruction &ins, const ZydisDecodedOperand &op, PlainForm &f) {
  if (op.type != ZYDIS_OPERAND_TYPE_MEMORY || op.mem.type != ZYDIS_MEMOP_TYPE_MEM || ins.address_width != 64)
    return false;
  if (op.mem.segment == ZYDIS_REGISTER_FS || op.mem.segment == ZYDIS_REGISTER_GS) return false;
  auto part = [](ZydisRegister r, int8_t &out) {
    if (r == ZYDIS_REGISTER_NONE) out = PlainForm::kNone;
    else if (r == ZYDIS_REGISTER_RIP) out = PlainForm::kRip;
    else if (ZydisRegisterGetClass(r) == ZYDIS_REGCLASS_GPR64) out = static_cast<int8_t>(gprIndex(r));
    else return false;
    return true;
  };
  if (!part(op.mem.base, f.base) || !part(op.mem.index, f.index) || f.index == PlainForm::kRip) return false;
  f.scale = op.mem.scale != 0 ? op.mem.scale : 1;
  f.displacement = op.mem.disp.has_displacement ? op.mem.disp.value : 0;
  f.width = static_cast<uint8_t>(op.size / 8);
  return f.width == 1 || f.width == 2 || f.width == 4 || f.width == 8;
}

uint64_t plainAddress(const PlainForm &f, const CpuRegisters &cpu, uint64_t length) {
  uint64_t a = static_cast<uint64_t>(f.displacement);
  if (f.base == PlainForm::kRip) a += cpu.rip + length;
  else if (f.base != PlainForm::kNone) a += cpu.gpr[f.base];
  if (f.index != PlainForm::kNone) a += cpu.gpr[f.index] * f.scale;
  return a;
}

void setRegister(CpuRegisters &cpu, const PlainForm &f, uint64_t value) {
  writeGprPart(cpu.gpr[f.reg], f.regBytes, f.highByte, value);
}

uint64_t getRegister(const CpuRegisters &cpu, const PlainForm &f) {
  return readGprPart(cpu.gpr[f.reg], f.regBytes, f.highByte);
}

}  // namespace

PlainForm plainForm(const ZydisDecodedInstruction &ins, const ZydisDecodedOperand *ops) {
  PlainForm f;
  if (ins.operand_count_visible != 2 || (ins.attributes & ZYDIS_ATTRIB_HAS_LOCK)) return f;
  bool high = false;
  unsigned bytes = 0;
  switch (ins.mnemonic) {
    case ZYDIS_MNEMONIC_IN:
    case ZYDIS_MNEMONIC_OUT: {
      bool in = ins.mnemonic == ZYDIS_MNEMONIC_IN;
      const ZydisDecodedOperand &data = in ? ops[0] : ops[1], &port = in ? ops[1] : ops[0];
      int r = dataRegister(data, high, bytes);
      if (r != 0 || high || (bytes != 1 && bytes != 2 && bytes != 4)) return f;
      if (port.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
        f.port = static_cast<uint16_t>(port.imm.value.u & 0xFF);
        f.portInDx = false;
      } else if (port.type == ZYDIS_OPERAND_TYPE_REGISTER && port.reg.value == ZYDIS_REGISTER_DX) {
        f.portInDx = true;
      } else {
        return f;
      }
      f.reg = 0;
      f.regBytes = f.width = static_cast<uint8_t>(bytes);
      f.kind = in ? PlainForm::PortIn : PlainForm::PortOut;
      return f;
    }
    case ZYDIS_MNEMONIC_MOV:
    case ZYDIS_MNEMONIC_MOVZX:
    case ZYDIS_MNEMONIC_MOVSX:
    case ZYDIS_MNEMONIC_MOVSXD: break;
    default: return f;
  }
  PlainForm m;
  if (addressParts(ins, ops[1], m)) {  // a load: the register is the destination
    int r = dataRegister(ops[0], high, bytes);
    if (r < 0) return f;
    m.reg = static_cast<int8_t>(r);
    m.highByte = high;
    m.regBytes = static_cast<uint8_t>(bytes);
    bool extends = ins.mnemonic != ZYDIS_MNEMONIC_MOV;
    if (!extends && bytes != m.width) return f;
    m.kind = !extends                               ? PlainForm::Load
             : ins.mnemonic == ZYDIS_MNEMONIC_MOVZX ? PlainForm::LoadZeroExtend
                                                    : PlainForm::LoadSignExtend;
    return m;
  }
  if (ins.mnemonic != ZYDIS_MNEMONIC_MOV || !addressParts(ins, ops[0], m)) return f;
  if (ops[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
    m.immediate = ops[1].imm.value.u & widthMask(m.width);  // sign-extended by the decoder to the operand's width
    m.kind = PlainForm::StoreImmediate;
    return m;
  }
  int r = dataRegister(ops[1], high, bytes);
  if (r < 0 || bytes != m.width) return f;
  m.reg = static_cast<int8_t>(r);
  m.highByte = high;
  m.regBytes = static_cast<uint8_t>(bytes);
  m.kind = PlainForm::StoreRegister;
  return m;
}

std::optional<TrappedAccess> runPlain(const PlainForm &f, unsigned length, CpuRegisters &cpu, TrapBus &bus,
                                      std::string &why) {
  TrappedAccess a;
  a.width = f.width;
  a.length = length;
  a.cycles = 1;
  switch (f.kind) {
    case PlainForm::PortIn:
    case PlainForm::PortOut: {
      a.io = true;
      a.address = f.portInDx ? cpu.gpr[2] & 0xFFFF : f.port;
      auto port = static_cast<uint16_t>(a.address);
      if (f.kind == PlainForm::PortIn) {
        a.value = bus.ioRead(port, f.width) & widthMask(f.width);
        setRegister(cpu, f, a.value);
      } else {
        a.write = true;
        a.value = getRegister(cpu, f);
        bus.ioWrite(port, f.width, static_cast<uint32_t>(a.value));
      }
      break;
    }
    case PlainForm::Load:
    case PlainForm::LoadZeroExtend:
    case PlainForm::LoadSignExtend: {
      a.address = plainAddress(f, cpu, length);
      if (!windowAccess(a.address, f.width, bus, why)) return std::nullopt;
      a.value = bus.mmioRead(a.address, f.width) & widthMask(f.width);
      setRegister(cpu, f,
                  f.kind == PlainForm::LoadSignExtend ? static_cast<uint64_t>(signExtend(a.value, f.width)) : a.value);
      break;
    }
    case PlainForm::StoreRegister:
    case PlainForm::StoreImmediate:
      a.address = plainAddress(f, cpu, length);
      if (!windowAccess(a.address, f.width, bus, why)) return std::nullopt;
      a.write = true;
      a.value = f.kind == PlainForm::StoreImmediate ? f.immediate : getRegister(cpu, f);
      bus.mmioWrite(a.address, f.width, a.value);
      break;
    case PlainForm::None: return std::nullopt;
  }
  cpu.rip += length;
  return a;
}

}  // namespace emu
