// The ACPI support protocol the drivers publish tables through.
//   "acpiSupport": {"setAcpiTableStatus": "EFI_OUT_OF_RESOURCES"}
#include "AcpiSupport.h"
#include "FaultPlans.h"
#include "Model.h"
#include "Status.h"

namespace fwsim {

ModelSpec acpiSupportModel() {
  return {.key = "acpiSupport",
          .title = "ACPI support",
          .attach = [](emu::Platform &p) { p.add<emu::AcpiSupport>(); },
          .settings = [](const Node &n) -> PlatformAction {
            n.onlyKeys({"setAcpiTableStatus"});
            if (auto v = n.opt("setAcpiTableStatus")) {
              // The plan is parsed once, here, and the action keeps its own copy, so it can run at
              // every boot without the JSON.
              auto s = parseFaultPlan(*v);
              return [s](emu::Platform &p) { need<emu::AcpiSupport>(p, "ACPI support").failSetAcpiTable(s); };
            }
            // Empty settings still need a callable action: calling an empty std::function would
            // throw.
            return [](emu::Platform &) {};
          }};
}

}  // namespace fwsim
