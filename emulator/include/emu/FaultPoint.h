// A place in a model where a call can be made to fail: one protocol member
// (e.g. "SmmBase.Register"), optionally narrowed to one key (an address, an
// item number, a handle). The model asks at each call whether to fail it;
// the answer comes from the point's FaultPlan and from the fault sweep
// (Faults::failPass), and a failure is traced as "fault.inject".
//
// A model keeps its points as members and offers them as fail<Member>(plan)
// setters; the scenario runner reaches them by name through
// Faults::point(name). Every call that reaches check() is counted as one pass
// of the platform's fault points (Faults::passes()).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "emu/FaultPlan.h"
#include "emu/LazyText.h"
#include "emu/Trace.h"

namespace emu {

class Faults;
class Platform;

class FaultPoint {
 public:
  // `name`: "<Model>.<Member>"; `natural`: the status the fault sweep fails it with.
  FaultPoint(Platform &p, std::string_view name, EFI_STATUS natural = EFI_DEVICE_ERROR);
  ~FaultPoint();
  FaultPoint(const FaultPoint &) = delete;
  FaultPoint &operator=(const FaultPoint &) = delete;

  const std::string &name() const { return *name_; }
  EFI_STATUS natural() const { return natural_; }

  // Every call (replaces the previous plan for every call).
  void arm(FaultPlan plan) { plan_ = plan; }
  // Only calls with this key; a keyed plan is asked before the plan for every call.
  void arm(uint64_t key, FaultPlan plan);
  void clear();
  bool armed() const;

  // At a call: counts the pass and returns the status to fail it with, if it
  // fails (then traced: "<what> fails with <status>", data {what, status} and
  // `data`'s fields). `what` names the call for people, e.g. "SmmBase.Register";
  // it and `data` are read only when the call fails, and most calls pass, so a
  // name built from the call's arguments is best given as a function
  // ([&] { return ...; }).
  std::optional<EFI_STATUS> check(LazyText what, std::optional<uint64_t> key = std::nullopt,
                                  const TraceData &data = {});
  // A call that nothing can fail (no plan armed here, no pass numbered to
  // fail) is counted as check() counts it, without its name: true. False:
  // nothing counted, call check(). For a point asked millions of times a run.
  bool passesUnplanned();

 private:
  Faults &faults_;
  const std::string *name_;  // interned (Faults::internPointName): passes refer to it
  EFI_STATUS natural_;
  FaultPlan plan_;
  std::map<uint64_t, FaultPlan> keyed_;
};

}  // namespace emu
