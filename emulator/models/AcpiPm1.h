// ACPI PM1 event registers (fixed hardware) at the platform's PM I/O base 0x400:
//
//   port   register  width  behaviour
//   0x400  PM1_STS   16     status bits; writing 1 clears a bit, writing 0 leaves it
//   0x402  PM1_EN    16     enable bits; read/write
//
// Byte, word and dword accesses inside 0x400-0x403 reach the bytes they cover
// (a dword at 0x400 is PM1_STS in the low half, PM1_EN in the high half).
// Every access is traced as "pm1.read" / "pm1.write" with the bits named (the
// raw io.* record of these ports is replaced by it):
//   data: {reg: "PM1_STS"|"PM1_EN", port, width, value, before, after}
// Back door: pm1Sts/setPm1Sts, pm1En/setPm1En (no trace). Hardware events
// (a power-button press) are set with setPm1Sts(pm1Sts() | PWRBTN_STS).
// Faults: failRead / failWrite (fault points "AcpiPm1.Read", "AcpiPm1.Write",
// keyed by port) make an access go unanswered, as when the chipset's PM I/O
// decode is off: a read returns all ones, a write changes nothing.
#pragma once

#include <cstdint>
#include <string>

#include "emu/Bus.h"
#include "emu/FaultPoint.h"
#include "emu/Platform.h"

namespace emu {

class AcpiPm1 : public Model, public IoDevice {
 public:
  static constexpr uint16_t kPmBase = 0x400;
  static constexpr uint16_t kPm1Sts = kPmBase + 0;  // PM1_STS
  static constexpr uint16_t kPm1En = kPmBase + 2;   // PM1_EN

  // PM1_STS bits
  static constexpr uint16_t TMR_STS = 1u << 0;
  static constexpr uint16_t BM_STS = 1u << 4;
  static constexpr uint16_t GBL_STS = 1u << 5;
  static constexpr uint16_t PWRBTN_STS = 1u << 8;
  static constexpr uint16_t SLPBTN_STS = 1u << 9;
  static constexpr uint16_t RTC_STS = 1u << 10;
  static constexpr uint16_t PCIEXP_WAKE_STS = 1u << 14;
  static constexpr uint16_t WAK_STS = 1u << 15;

  // PM1_EN bits
  static constexpr uint16_t TMR_EN = 1u << 0;
  static constexpr uint16_t GBL_EN = 1u << 5;
  static constexpr uint16_t PWRBTN_EN = 1u << 8;
  static constexpr uint16_t SLPBTN_EN = 1u << 9;
  static constexpr uint16_t RTC_EN = 1u << 10;
  static constexpr uint16_t PCIEXP_WAKE_DIS = 1u << 14;

  // Power-on state: everything clear, unless given.
  explicit AcpiPm1(Platform &p, uint16_t status = 0, uint16_t enable = 0);
  ~AcpiPm1() override;

  // Back door (no trace).
  uint16_t pm1Sts() const { return sts_; }
  void setPm1Sts(uint16_t v) { sts_ = v; }
  uint16_t pm1En() const { return en_; }
  void setPm1En(uint16_t v) { en_ = v; }

  // Bit names, e.g. "PWRBTN_EN|GBL_EN" ("none" for 0).
  static std::string statusBits(uint16_t v);
  static std::string enableBits(uint16_t v);

  void failRead(FaultPlan plan) { readFault_.arm(plan); }
  void failWrite(FaultPlan plan) { writeFault_.arm(plan); }

  uint32_t ioRead(uint16_t port, unsigned width) override;
  void ioWrite(uint16_t port, unsigned width, uint32_t value) override;

 private:
  uint8_t readByte(unsigned offset) const;
  void writeByte(unsigned offset, uint8_t value);
  void traceAccess(const char *kind, uint16_t port, unsigned width, uint32_t value, uint32_t before);

  Platform &p_;
  uint16_t sts_, en_;
  FaultPoint readFault_{p_, "AcpiPm1.Read"};
  FaultPoint writeFault_{p_, "AcpiPm1.Write"};
};

}  // namespace emu
