// The ACPI PM1 status and enable registers.
//   "pm1": {"status": 0x0100, "enable": 0x0100}
// An expectation reads either at the end of a run:
//   {"register": {"pm1": "PM1_STS" | "PM1_EN", "value": ..., "mask": ...}}
#include "Model.h"
#include "models/AcpiPm1.h"

namespace fwsim {

namespace {

// Compiles a {"pm1": ...} expectation into a deferred read. The name is checked now, so a misspelt
// register is reported before the read is attempted.
RegisterRead pm1Register(const Node &r) {
  auto n = r.at("pm1");
  auto name = n.str(16);
  if (name != "PM1_STS" && name != "PM1_EN") n.fail("PM1_STS or PM1_EN");
  // The width is 2 because these registers are 16 bits wide, although the value travels as a
  // uint32_t.
  return {name, 2, [name](const emu::Platform &p, std::string &why) -> std::optional<uint32_t> {
            auto *pm1 = p.find<emu::AcpiPm1>();
            if (!pm1) {
              why = "the machine has no PM1 registers";
              return std::nullopt;
            }
            // Treating anything but PM1_STS as PM1_EN relies on the name check above; a third
            // register would need both places changed.
            return name == "PM1_STS" ? pm1->pm1Sts() : pm1->pm1En();
          }};
}

}  // namespace

// Attaches the PM1 registers, lets settings preload them and offers both to expectations through
// pm1Register.
ModelSpec pm1Model() {
  return {.key = "pm1",
          .title = "ACPI PM1",
          .hardware = "ACPI PM1 registers at 0x400-0x403",
          .settingsDoc = "`status` (PM1_STS), `enable` (PM1_EN)",
          .kinds =
              {
                  {"pm1.read", {"before", "port", "reg", "value", "width"}, "a read of PM1_STS or PM1_EN"},
                  {"pm1.write",
                   {"after", "before", "port", "reg", "value", "width"},
                   "a write of PM1_STS (ones clear) or PM1_EN"},
              },
          .registers = {{.key = "pm1",
                         .form = "{\"pm1\": \"PM1_STS\" | \"PM1_EN\", \"value\", \"mask\"}",
                         .meaning = "the ACPI PM1 status or enable register (16 bits)",
                         .compile = pm1Register}},

          .attach = [](emu::Platform &p) { p.add<emu::AcpiPm1>(); },
          .settings = [](const Node &n) -> PlatformAction {
            n.onlyKeys({"status", "enable"});
            // Optionals keep a missing key apart from an explicit zero: {"status": 0} sets the
            // status to 0, while leaving "status" out keeps what the register holds.
            std::optional<uint16_t> sts, en;
            if (auto v = n.opt("status")) sts = static_cast<uint16_t>(v->u64(0, 0xFFFF));
            if (auto v = n.opt("enable")) en = static_cast<uint16_t>(v->u64(0, 0xFFFF));
            // Captures copies, as sts and en are gone once the settings are compiled. The lookup
            // comes first, so a switched-off model throws even if neither value was given.
            return [=](emu::Platform &p) {
              auto &m = need<emu::AcpiPm1>(p, "ACPI PM1");
              if (sts) m.setPm1Sts(*sts);
              if (en) m.setPm1En(*en);
            };
          }};
}

}  // namespace fwsim
