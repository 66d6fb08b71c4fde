// Faults of the platform's own services from this step on.
#include "Status.h"
#include "Step.h"
#include "emu/Faults.h"
#include "emu/Guid.h"

namespace fwsim {

void addFaultSteps(StepRegistry &s) {
  //   "fault": {"allocation": n} | {"allocationSize": bytes} | {"protocol": guid, "status": ..., "times": n}
  //          | {"getVariable": name, ...} | {"setVariable": name, ...} | {"clear": true}
  s["fault"] = [](const Node &n, StepInfo &step) -> StepAction {
    n.onlyKeys({"allocation", "allocationSize", "protocol", "getVariable", "setVariable", "status", "times", "clear"});
    EFI_STATUS status = n.opt("status") ? parseStatus(n.at("status")) : 0;
    int times = n.opt("times") ? static_cast<int>(n.at("times").u64(1, 1000000)) : -1;
    if (auto a = n.opt("allocation")) {
      auto nth = a->u64(1, 1000000);
      step.text = "fault: allocation #" + std::to_string(nth) + " from now fails";
      return [nth](BootContext &c) { c.platform.faults().failAllocation(nth); };
    }
    if (auto a = n.opt("allocationSize")) {
      auto size = a->u64(0, 1u << 30);
      step.text = "fault: every allocation of " + std::to_string(size) + " bytes fails";
      return [size](BootContext &c) { c.platform.faults().failAllocationsOfSize(size); };
    }
    if (auto a = n.opt("protocol")) {
      auto guid = readGuid(*a);
      EFI_STATUS st = status ? status : EFI_NOT_FOUND;
      step.text = "fault: look-ups of " + emu::guidName(guid) + " fail with " + statusName(st);
      return [=](BootContext &c) { c.platform.faults().failProtocolLookup(guid, st, times); };
    }
    if (auto a = n.opt("getVariable")) {
      auto name = readVariableName(*a);
      EFI_STATUS st = status ? status : EFI_DEVICE_ERROR;
      step.text = "fault: GetVariable(\"" + a->str() + "\") fails with " + statusName(st);
      return [=](BootContext &c) { c.platform.faults().failGetVariable(name, st, times); };
    }
    if (auto a = n.opt("setVariable")) {
      auto name = readVariableName(*a);
      EFI_STATUS st = status ? status : EFI_DEVICE_ERROR;
      step.text = "fault: SetVariable(\"" + a->str() + "\") fails with " + statusName(st);
      return [=](BootContext &c) { c.platform.faults().failSetVariable(name, st, times); };
    }
    if (auto a = n.opt("clear"); a && a->boolean()) {
      step.text = "fault: none from now on";
      return [](BootContext &c) { c.platform.faults().clear(); };
    }
    n.fail("one of allocation, allocationSize, protocol, getVariable, setVariable, clear");
  };
}

}  // namespace fwsim
