// Faults from this step on: the platform's own services, or a model's fault
// point by name. Every form takes the keys of a fault plan (FaultPlans.h).
#include "FaultPlans.h"
#include "Status.h"
#include "Step.h"
#include "emu/FaultPoint.h"
#include "emu/Faults.h"
#include "emu/Guid.h"

namespace fwsim {

// Each form works in two phases. The compiler below checks the keys, builds the plan and writes
// the trace text while the scenario is read; the action it returns arms the fault when the step
// runs. Actions capture names, GUIDs and plans by value, so they do not depend on the JSON node.
void addFaultSteps(StepRegistry &s) {
  //   "fault": {"allocation": n} | {"allocationSize": bytes} | {"protocol": guid} | {"getVariable": name}
  //          | {"setVariable": name} | {"createEvent": true | group} | {"install": guid} | {"loadImage": name}
  //          | {"point": "<Model>.<Member>"} | {"clear": true},
  //          with "status", "once", "nth", "times" or "always"
  s["fault"] = [](const Node &n, StepInfo &step) -> StepAction {
    // An explicit status of 0 stands for the service's own failure, as it always has.
    auto planOf = [&n](EFI_STATUS natural) {
      // The natural status is what the faulted service returns when the step names none:
      // {"getVariable": "X", "status": 0} ends up as EFI_DEVICE_ERROR.
      emu::FaultPlan plan = readFaultPlan(n, natural);
      if (plan.status == EFI_SUCCESS) plan.status = natural;
      return plan;
    };
    n.onlyKeys({"allocation", "allocationSize", "protocol", "getVariable", "setVariable", "createEvent", "install",
                "loadImage", "point", "clear", "status", "once", "nth", "times", "always"});
    // This form bypasses planOf because its own number is already the plan's count.
    if (auto a = n.opt("allocation")) {
      // {"allocation": n}: the n-th allocation from now fails.
      if (n.opt("nth") || n.opt("once") || n.opt("times") || n.opt("always"))
        n.fail("\"allocation\": n alone (it is the n-th call)");
      // Counting starts at 1: with 3, two allocations go through and the third fails.
      auto nth = a->u64(1, kMaxFaultCount);
      auto plan = emu::FaultPlan::nth(n.opt("status") ? parseStatus(n.at("status")) : EFI_OUT_OF_RESOURCES, nth);
      step.text = "fault: allocation #" + std::to_string(nth) + " from now fails";
      return [plan](BootContext &c) { c.platform.faults().failAllocation(plan); };
    }
    if (auto a = n.opt("allocationSize")) {
      auto size = a->u64(0, 1u << 30);
      auto plan = planOf(EFI_OUT_OF_RESOURCES);
      step.text = "fault: every allocation of " + std::to_string(size) + " bytes fails";
      // The text already says "every", so only a plan with a limited count needs its description
      // added.
      if (plan.count != emu::FaultPlan::kAlways) step.text += " (" + plan.describe() + ")";
      return [size, plan](BootContext &c) { c.platform.faults().failAllocationsOfSize(size, plan); };
    }
    if (auto a = n.opt("protocol")) {
      auto guid = readGuid(*a);
      auto plan = planOf(EFI_NOT_FOUND);
      step.text = "fault: look-ups of " + emu::guidName(guid) + " fail with " + statusName(plan.status);
      return [guid, plan](BootContext &c) { c.platform.faults().failProtocolLookup(guid, plan); };
    }
    if (auto a = n.opt("getVariable")) {
      // The converted name goes to the platform, while the trace text keeps the string as the
      // scenario spells it.
      auto name = readVariableName(*a);
      auto plan = planOf(EFI_DEVICE_ERROR);
      step.text = "fault: GetVariable(\"" + a->str() + "\") fails with " + statusName(plan.status);
      return [name, plan](BootContext &c) { c.platform.faults().failGetVariable(name, plan); };
    }
    if (auto a = n.opt("setVariable")) {
      auto name = readVariableName(*a);
      auto plan = planOf(EFI_DEVICE_ERROR);
      step.text = "fault: SetVariable(\"" + a->str() + "\") fails with " + statusName(plan.status);
      return [name, plan](BootContext &c) { c.platform.faults().failSetVariable(name, plan); };
    }
    if (auto a = n.opt("createEvent")) {
      // true: every CreateEvent / CreateEventEx; a GUID: events of that group.
      auto plan = planOf(EFI_OUT_OF_RESOURCES);
      // The JSON type selects the form, so the boolean test must come before the value is read as
      // a GUID.
      if (a->raw().is_boolean()) {
        // False is refused rather than taken as "no fault".
        if (!a->boolean()) a->fail("true (every event) or an event group's GUID");
        step.text = "fault: event creation fails with " + statusName(plan.status);
        return [plan](BootContext &c) { c.platform.faults().failEventCreation(plan); };
      }
      auto group = readGuid(*a);
      step.text = "fault: creation of events in " + emu::guidName(group) + " fails with " + statusName(plan.status);
      return [group, plan](BootContext &c) { c.platform.faults().failEventCreation(group, plan); };
    }
    if (auto a = n.opt("install")) {
      auto guid = readGuid(*a);
      auto plan = planOf(EFI_OUT_OF_RESOURCES);
      step.text = "fault: installing " + emu::guidName(guid) + " fails with " + statusName(plan.status);
      return [guid, plan](BootContext &c) { c.platform.faults().failProtocolInstallation(guid, plan); };
    }
    if (auto a = n.opt("loadImage")) {
      auto name = a->str(64);
      auto plan = planOf(EFI_OUT_OF_RESOURCES);
      step.text = "fault: loading " + name + " fails with " + statusName(plan.status);
      return [name, plan](BootContext &c) { c.platform.faults().failImageLoad(name, plan); };
    }
    if (auto a = n.opt("point")) {
      // A model's fault point by name, e.g. "SmmBase.Register"; it must exist when the step runs.
      auto name = a->str(128);
      // A point's natural status is known only once the point is found at run time, so the action
      // must remember whether the scenario gave one.
      bool hasStatus = n.opt("status").has_value();
      auto plan = planOf(EFI_DEVICE_ERROR);
      step.text = "fault: " + name + " fails (" + plan.describe() + ")";
      // Kept so that an error raised during the boot can still name the place in the scenario.
      std::string path = a->path();
      return [name, plan, hasStatus, path](BootContext &c) {
        emu::FaultPoint *point = c.platform.faults().point(name);
        if (point == nullptr) {
          std::string known;
          for (const auto &k : c.platform.faults().pointNames()) known += (known.empty() ? "" : ", ") + k;
          throw ScenarioError(path,
                              "expected a fault point of an attached model (" + known + "), got \"" + name + "\"");
        }
        // The captured plan is const inside the action, so the status is filled in on a copy.
        emu::FaultPlan p = plan;
        if (!hasStatus) p.status = point->natural();
        point->arm(p);
      };
    }
    // {"clear": false} does not match here and ends in the failure below, like an argument with no
    // form at all.
    if (auto a = n.opt("clear"); a && a->boolean()) {
      step.text = "fault: none from now on";
      return [](BootContext &c) {
        // Points are armed on their own objects, not through the fail calls, so they take a second
        // call to clear.
        c.platform.faults().clear();
        c.platform.faults().clearPoints();
      };
    }
    // The call must not return, since there is no action to give back after it.
    n.fail(
        "one of allocation, allocationSize, protocol, getVariable, setVariable, createEvent, install, loadImage, "
        "point, clear");
  };
}

}  // namespace fwsim
