/*
 * Models a four-byte I/O block holding two 16-bit registers, status in the low half and enable in
 * the high half. Accesses of any width are split into bytes, so the write-1-to-clear rule of
 * status and the plain overwrite of enable live in one place, the byte helpers. Each access first
 * consults its fault hook, then touches the registers, and last emits a trace record with the bits
 * decoded by name.
 */
#include "AcpiPm1.h"

#include "emu/Text.h"

#include <utility>
#include <vector>

namespace emu {

namespace {

struct BitName {
  uint16_t bit;
  const char *name;
};

constexpr BitName kStatusNames[] = {
    // clang-format off
    {AcpiPm1::TMR_STS, "TMR_STS"},       {AcpiPm1::BM_STS, "BM_STS"},
    {AcpiPm1::GBL_STS, "GBL_STS"},       {AcpiPm1::PWRBTN_STS, "PWRBTN_STS"},
    {AcpiPm1::SLPBTN_STS, "SLPBTN_STS"}, {AcpiPm1::RTC_STS, "RTC_STS"},
    {AcpiPm1::PCIEXP_WAKE_STS, "PCIEXP_WAKE_STS"}, {AcpiPm1::WAK_STS, "WAK_STS"},
    // clang-format on
};

constexpr BitName kEnableNames[] = {
    {AcpiPm1::TMR_EN, "TMR_EN"},       {AcpiPm1::GBL_EN, "GBL_EN"}, {AcpiPm1::PWRBTN_EN, "PWRBTN_EN"},
    {AcpiPm1::SLPBTN_EN, "SLPBTN_EN"}, {AcpiPm1::RTC_EN, "RTC_EN"}, {AcpiPm1::PCIEXP_WAKE_DIS, "PCIEXP_WAKE_DIS"},
};

// Joins the names of the set bits with '|', in table order. Bits the table lacks follow as "bitN",
// so no set bit goes unreported: if only bit 0 of 0x0009 is named, the result is that name plus
// "|bit3".
template <size_t N>
std::string names(uint16_t v, const BitName (&table)[N]) {
  if (v == 0) return "none";
  std::string out;
  uint16_t named = 0;
  for (const auto &b : table) {
    if (v & b.bit) {
      if (!out.empty()) out += '|';
      out += b.name;
      named |= b.bit;
    }
  }
  for (unsigned bit = 0; bit < 16; ++bit) {
    if ((v & ~named) & (1u << bit)) {
      if (!out.empty()) out += '|';
      out += "bit" + std::to_string(bit);
    }
  }
  return out;
}

}  // namespace

AcpiPm1::AcpiPm1(Platform &p, uint16_t status, uint16_t enable) : p_(p), sts_(status), en_(enable) {
  // The bus is given this object's pointer, so the destructor has to unmap it.
  p_.io().map(kPmBase, 4, this, "AcpiPm1");
  p_.io().setQuiet(this, true);
}

AcpiPm1::~AcpiPm1() { p_.io().unmap(this); }

std::string AcpiPm1::statusBits(uint16_t v) { return names(v, kStatusNames); }
std::string AcpiPm1::enableBits(uint16_t v) { return names(v, kEnableNames); }

uint8_t AcpiPm1::readByte(unsigned offset) const {
  switch (offset) {
    case 0: return static_cast<uint8_t>(sts_);
    case 1: return static_cast<uint8_t>(sts_ >> 8);
    case 2: return static_cast<uint8_t>(en_);
    case 3: return static_cast<uint8_t>(en_ >> 8);
    default: return 0xFF;  // outside the block (an access running past 0x403)
  }
}

void AcpiPm1::writeByte(unsigned offset, uint8_t value) {
  switch (offset) {
    case 0: sts_ &= static_cast<uint16_t>(~value); break;  // write 1 to clear
    // The complement leaves ones in the low half, so only high status bits can clear: 0x01 here
    // gives the mask 0xFEFF.
    case 1: sts_ &= static_cast<uint16_t>(~(value << 8)); break;
    case 2: en_ = static_cast<uint16_t>((en_ & 0xFF00) | value); break;
    case 3: en_ = static_cast<uint16_t>((en_ & 0x00FF) | (value << 8)); break;
    default: break;
  }
}

uint32_t AcpiPm1::ioRead(uint16_t port, unsigned width) {
  // An injected fault reads as all ones for the width (0xFF for one byte) and leaves no pm1.read
  // record. Width 4 is separate because shifting a 32-bit value by 32 is undefined.
  if (readFault_.check([&] { return "AcpiPm1 read port " + hex(port, 4) + " w" + std::to_string(width); }, port))
    return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) value |= static_cast<uint32_t>(readByte(port - kPmBase + i)) << (8 * i);
  traceAccess("pm1.read", port, width, value, value);
  return value;
}

void AcpiPm1::ioWrite(uint16_t port, unsigned width, uint32_t value) {
  if (writeFault_.check([&] { return "AcpiPm1 write port " + hex(port, 4) + " w" + std::to_string(width); }, port))
    return;
  // Taken before the bytes are written, since the trace reports both the old and the new contents.
  uint32_t before = 0;
  for (unsigned i = 0; i < width; ++i) before |= static_cast<uint32_t>(readByte(port - kPmBase + i)) << (8 * i);
  for (unsigned i = 0; i < width; ++i) writeByte(port - kPmBase + i, static_cast<uint8_t>(value >> (8 * i)));
  traceAccess("pm1.write", port, width, value, before);
}

void AcpiPm1::traceAccess(const char *kind, uint16_t port, unsigned width, uint32_t value, uint32_t before) {
  // Index 4 is the first letter after "pm1.", so the kind strings must keep that prefix.
  const bool write = kind[4] == 'w';
  const bool isEn = port >= kPm1En;
  const char *reg = isEn ? "PM1_EN" : "PM1_STS";
  const uint16_t regValue = isEn ? en_ : sts_;
  std::string text = std::string(reg) + (write ? " <- " : " -> ") + hex(value, width * 2);
  if (width <= 2) {
    // Bits as they sit in the 16-bit register (a byte at an odd port is the high half).
    const uint16_t v = static_cast<uint16_t>(port & 1 ? value << 8 : value);
    if (isEn) text += " (" + enableBits(v) + ")";
    else text += write ? " (clear " + statusBits(v) + ")" : " (" + statusBits(v) + ")";
  } else {
    text += " (STS " + statusBits(static_cast<uint16_t>(value)) + ", EN " +
            enableBits(static_cast<uint16_t>(value >> 16)) + ")";
  }
  if (write) text += ", now " + hex(regValue, 4);
  TraceData data = {{"reg", reg}, {"port", port}, {"width", width}, {"value", value}, {"before", before}};
  // A four-byte write covers both registers, so "after" packs enable above status, matching the
  // layout of "before".
  if (write) data.add("after", width == 4 ? (static_cast<uint32_t>(en_) << 16 | sts_) : regValue);
  p_.trace().emit(kind, std::move(text), std::move(data));
}

}  // namespace emu
