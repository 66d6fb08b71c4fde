// The ACPI PM1 status and enable registers.
//   "pm1": {"status": 0x0100, "enable": 0x0100}
#include "AcpiPm1.h"
#include "Model.h"

namespace fwsim {

// Attaches the PM1 registers and lets a scenario preset them. Both values are range-checked to 16
// bits when the settings are compiled; the returned action then writes the given ones, status
// before enable, and leaves an omitted register alone.
ModelSpec pm1Model() {
  return {.key = "pm1",
          .title = "ACPI PM1",
          .attach = [](emu::Platform &p) { p.add<emu::AcpiPm1>(); },
          .settings = [](const Node &n) -> PlatformAction {
            n.onlyKeys({"status", "enable"});
            std::optional<uint16_t> sts, en;
            if (auto v = n.opt("status")) sts = static_cast<uint16_t>(v->u64(0, 0xFFFF));
            if (auto v = n.opt("enable")) en = static_cast<uint16_t>(v->u64(0, 0xFFFF));
            return [=](emu::Platform &p) {
              auto &m = need<emu::AcpiPm1>(p, "ACPI PM1");
              if (sts) m.setPm1Sts(*sts);
              if (en) m.setPm1En(*en);
            };
          }};
}

}  // namespace fwsim
