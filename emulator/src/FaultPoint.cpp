// A model's fault point: its plans, asked at each call through the platform's
// fault kit (which counts the pass and traces a failure).
#include "emu/FaultPoint.h"

#include "emu/Faults.h"
#include "emu/Platform.h"

namespace emu {

FaultPoint::FaultPoint(Platform &p, std::string_view name, EFI_STATUS natural)
    : faults_(p.faults()), name_(&Faults::internPointName(name)), natural_(natural) {
  faults_.enroll(this);
}

FaultPoint::~FaultPoint() { faults_.withdraw(this); }

void FaultPoint::arm(uint64_t key, FaultPlan plan) {
  if (plan.armed()) keyed_[key] = plan;
  else keyed_.erase(key);
}

void FaultPoint::clear() {
  plan_ = {};
  keyed_.clear();
}

bool FaultPoint::armed() const {
  if (plan_.armed()) return true;
  for (const auto &[key, plan] : keyed_)
    if (plan.armed()) return true;
  return false;
}

bool FaultPoint::passesUnplanned() {
  return !plan_.armed() && keyed_.empty() && faults_.passUnplanned(*name_, natural_);
}

std::optional<EFI_STATUS> FaultPoint::check(LazyText what, std::optional<uint64_t> key, const TraceData &data) {
  std::optional<EFI_STATUS> planned;
  if (key) {
    if (auto it = keyed_.find(*key); it != keyed_.end()) {
      planned = it->second.take();
      if (!it->second.armed()) keyed_.erase(it);
    }
  }
  if (!planned) planned = plan_.take();
  else if (plan_.armed() && plan_.skip > 0) --plan_.skip;  // the plan for every call counts this call too
  return faults_.pass(*name_, natural_, planned, what, data);
}

}  // namespace emu
