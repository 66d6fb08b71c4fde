// Fault plans in scenario files (see FaultPlans.h).
#include "FaultPlans.h"

#include "Status.h"

namespace fwsim {

// A null "status" counts as absent and gives natural, since opt drops nulls.
emu::FaultPlan readFaultPlan(const Node &n, EFI_STATUS natural) {
  EFI_STATUS status = n.opt("status") ? parseStatus(n.at("status")) : natural;
  int given = 0;
  // Holds when no plan key is given, so an object with just a status fails every call.
  emu::FaultPlan plan = emu::FaultPlan::always(status);
  if (auto v = n.opt("once")) {
    if (!v->boolean()) v->fail("true");
    plan = emu::FaultPlan::once(status), ++given;
  }
  if (auto v = n.opt("nth")) plan = emu::FaultPlan::nth(status, v->u64(1, kMaxFaultCount)), ++given;
  if (auto v = n.opt("times")) plan = emu::FaultPlan::times(status, v->u64(1, kMaxFaultCount)), ++given;
  if (auto v = n.opt("always")) {
    if (!v->boolean()) v->fail("true");
    ++given;
  }
  // Counting catches combinations: "once" with "nth" makes given 2 and is refused, where otherwise
  // the later key would silently win.
  if (given > 1) n.fail("at most one of once, nth, times, always");
  return plan;
}

emu::FaultPlan parseFaultPlan(const Node &n, EFI_STATUS natural) {
  if (!n.isObject()) return emu::FaultPlan::always(parseStatus(n));
  // Checked first, so a misspelt "tmies" is an error and not an "always" plan.
  n.onlyKeys({"status", "once", "nth", "times", "always"});
  return readFaultPlan(n, natural);
}
}  // namespace fwsim
