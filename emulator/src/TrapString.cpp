// Port instructions and string instructions on a device window. `in`/`out`
// have no memory operand and the string instructions two (or an implicit
// one) with a count in rcx, so they cannot be re-targeted to a scratch copy;
// what they do is only data movement, carried out here element by element:
// each element on a port or in a device window is one bus cycle of the
// element's width, the other side is the image's own memory.
#include <cstring>

#include "TrapInternal.h"

namespace emu {

namespace {

constexpr int kRcx = 1, kRsi = 6, kRdi = 7;

// One element at `address`: from or to a device window, or ordinary memory.
bool elementRead(TrapBus &bus, uint64_t address, unsigned width, uint64_t &value, bool &device, std::string &why) {
  value = 0;
  device = bus.mmioClaims(address, 1) || bus.mmioClaims(address + width - 1, 1);
  if (!device) {
    std::memcpy(&value, reinterpret_cast<const void *>(address), width);
    return true;
  }
  if (!windowAccess(address, width, bus, why)) return false;
  value = bus.mmioRead(address, width) & widthMask(width);
  return true;
}

bool elementWrite(TrapBus &bus, uint64_t address, unsigned width, uint64_t value, bool &device, std::string &why) {
  device = bus.mmioClaims(address, 1) || bus.mmioClaims(address + width - 1, 1);
  if (!device) {
    std::memcpy(reinterpret_cast<void *>(address), &value, width);
    return true;
  }
  if (!windowAccess(address, width, bus, why)) return false;
  bus.mmioWrite(address, width, value & widthMask(width));
  return true;
}

ZydisRegister accumulator(unsigned width) {
  switch (width) {
    case 1: return ZYDIS_REGISTER_AL;
    case 2: return ZYDIS_REGISTER_AX;
    case 4: return ZYDIS_REGISTER_EAX;
    default: return ZYDIS_REGISTER_RAX;
  }
}

std::optional<TrappedAccess> portInOut(const ZydisDecodedInstruction &ins, const ZydisDecodedOperand *ops,
                                       CpuRegisters &cpu, TrapBus &bus, std::string &why) {
  bool in = ins.mnemonic == ZYDIS_MNEMONIC_IN;
  if (ins.operand_count_visible != 2) {
    why = "a port instruction of an unexpected form";
    return std::nullopt;
  }
  const ZydisDecodedOperand &data = in ? ops[0] : ops[1];
  const ZydisDecodedOperand &port = in ? ops[1] : ops[0];
  TrappedAccess a;
  a.io = true;
  a.write = !in;
  a.width = data.size / 8;
  a.length = ins.length;
  a.cycles = 1;
  if (port.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) a.address = port.imm.value.u & 0xFF;
  else a.address = cpu.gpr[2] & 0xFFFF;
  CpuRegisters next = cpu;
  if (in) {
    a.value = bus.ioRead(static_cast<uint16_t>(a.address), a.width) & widthMask(a.width);
    writeRegister(next, data.reg.value, a.value);
  } else {
    a.value = *readRegister(cpu, data.reg.value);
    bus.ioWrite(static_cast<uint16_t>(a.address), a.width, static_cast<uint32_t>(a.value));
  }
  next.rip += ins.length;
  cpu = next;
  return a;
}

}  // namespace

std::optional<TrappedAccess> emulatePortOrString(const ZydisDecodedInstruction &ins, const ZydisDecodedOperand *ops,
                                                 CpuRegisters &cpu, TrapBus &bus, std::string &why) {
  if (ins.mnemonic == ZYDIS_MNEMONIC_IN || ins.mnemonic == ZYDIS_MNEMONIC_OUT)
    return portInOut(ins, ops, cpu, bus, why);
  const char *name = ZydisMnemonicGetString(ins.mnemonic);
  enum { Movs, Stos, Lods, Ins, Outs } kind;
  std::string m = name;
  if (m.starts_with("movs")) kind = Movs;
  else if (m.starts_with("stos")) kind = Stos;
  else if (m.starts_with("lods")) kind = Lods;
  else if (m.starts_with("ins")) kind = Ins;
  else if (m.starts_with("outs")) kind = Outs;
  else {
    why = std::string("a string instruction the platform does not carry out on a device (") + name + ")";
    return std::nullopt;
  }
  if (ins.address_width != 64) {
    why = std::string("a string instruction with 32-bit addresses (") + name + ")";
    return std::nullopt;
  }
  const unsigned w = ins.operand_width / 8;
  const bool rep = ins.attributes & (ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPE | ZYDIS_ATTRIB_HAS_REPNE);
  CpuRegisters next = cpu;
  uint64_t count = rep ? next.gpr[kRcx] : 1;
  const int64_t step = (cpu.rflags & kDirectionFlag) ? -static_cast<int64_t>(w) : static_cast<int64_t>(w);
  const auto port = static_cast<uint16_t>(cpu.gpr[2]);
  TrappedAccess a;
  a.length = ins.length;
  a.width = w;
  a.io = kind == Ins || kind == Outs;
  a.write = kind == Stos || kind == Outs || kind == Ins || kind == Movs;
  for (; count != 0; --count) {
    uint64_t value = 0;
    bool device = false;
    uint64_t &src = next.gpr[kRsi], &dst = next.gpr[kRdi];
    switch (kind) {
      case Movs: {
        bool fromDevice = false, toDevice = false;
        if (!elementRead(bus, src, w, value, fromDevice, why) || !elementWrite(bus, dst, w, value, toDevice, why))
          return std::nullopt;
        a.address = toDevice ? dst : src;
        a.write = toDevice;
        a.cycles += fromDevice + toDevice;
        src += step;
        dst += step;
        break;
      }
      case Stos:
        value = *readRegister(next, accumulator(w));
        if (!elementWrite(bus, dst, w, value, device, why)) return std::nullopt;
        a.address = dst;
        a.cycles += device;
        dst += step;
        break;
      case Lods:
        if (!elementRead(bus, src, w, value, device, why)) return std::nullopt;
        writeRegister(next, accumulator(w), value);
        a.address = src;
        a.cycles += device;
        src += step;
        break;
      case Ins:
        value = bus.ioRead(port, w) & widthMask(w);
        if (!elementWrite(bus, dst, w, value, device, why)) return std::nullopt;
        a.address = port;
        a.cycles += 1 + device;
        dst += step;
        break;
      case Outs:
        if (!elementRead(bus, src, w, value, device, why)) return std::nullopt;
        bus.ioWrite(port, w, static_cast<uint32_t>(value));
        a.address = port;
        a.cycles += 1 + device;
        src += step;
        break;
    }
    a.value = value;
    if (rep) --next.gpr[kRcx];
  }
  next.rip += ins.length;
  cpu = next;
  return a;
}

}  // namespace emu
