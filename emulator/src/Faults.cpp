// Fault injection: the platform's service rules, the registry of the models'
// fault points, and the count of passes that the fault sweep walks through.
#include "emu/Faults.h"

#include <algorithm>
#include <unordered_set>

#include "emu/FaultPoint.h"
#include "emu/Guid.h"
#include "emu/Text.h"
#include "emu/Trace.h"

namespace emu {

// Decides for each service call or fault-point check whether it fails, and with which status. The
// fail* methods queue rules in one list per kind of call; the on* methods put a call to the
// matching lists through ask() and hand the outcome to pass(). FaultPoint::check() ends in the
// same pass(), so services and points share one running index, by which failPass() can pick a
// call. Points are held as raw pointers from enroll() until withdraw().
Faults::Faults(Trace &trace) : trace_(trace) {}

namespace {
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
}  // namespace

const std::string &Faults::internPointName(std::string_view name) {
  // Point names come from the models' code: a handful, each kept once. Each
  // model asks for its points by name at every boot: a hashed look-up compares
  // one name, where the ordered one compared several, each through the
  // sanitizers' memcmp interceptor and libFuzzer's comparison hook.
  static std::unordered_set<std::string, NameHash, std::equal_to<>> names;
  auto it = names.find(name);
  if (it == names.end()) it = names.emplace(name).first;
  return *it;
}

// A plan that is not armed adds nothing and leaves earlier rules alone, unlike FaultPoint::arm(),
// where it removes the key's plan. Rules add up in the order they were given.
void Faults::failAllocation(FaultPlan plan) {
  if (plan.armed()) allocations_.push_back({.plan = plan});
}

void Faults::failAllocationsOfSize(size_t size, FaultPlan plan) {
  if (plan.armed()) sizes_.push_back({.size = size, .plan = plan});
}

void Faults::failProtocolLookup(const EFI_GUID &guid, FaultPlan plan) {
  if (plan.armed()) lookups_.push_back({.guid = guid, .plan = plan});
}

void Faults::failHandleProtocolLookup(EFI_HANDLE handle, const EFI_GUID &guid, FaultPlan plan) {
  if (plan.armed()) handleLookups_.push_back({.guid = guid, .handle = handle, .plan = plan});
}

void Faults::failGetVariable(const std::u16string &name, FaultPlan plan) {
  if (plan.armed()) gets_.push_back({.name = name, .plan = plan});
}

void Faults::failSetVariable(const std::u16string &name, FaultPlan plan) {
  if (plan.armed()) sets_.push_back({.name = name, .plan = plan});
}

void Faults::failEventCreation(const EFI_GUID &group, FaultPlan plan) {
  if (plan.armed()) events_.push_back({.guid = group, .plan = plan});
}

void Faults::failEventCreation(FaultPlan plan) {
  if (plan.armed()) anyEvents_.push_back({.plan = plan});
}

void Faults::failProtocolInstallation(const EFI_GUID &guid, FaultPlan plan) {
  if (plan.armed()) installs_.push_back({.guid = guid, .plan = plan});
}

void Faults::failImageLoad(const std::string &name, FaultPlan plan) {
  if (plan.armed()) images_.push_back({.image = name, .plan = plan});
}

// Drops the service rules only: the points' own plans go with clearPoints(), and failPasses_ and
// the pass count stay as they are.
void Faults::clear() {
  for (auto *rules : {&allocations_, &sizes_, &lookups_, &handleLookups_, &gets_, &sets_, &events_, &anyEvents_,
                      &installs_, &images_})
    rules->clear();
}

void Faults::clearPoints() {
  for (FaultPoint *p : points_) p->clear();
}

// The index is the value passCount_ has when the call arrives. Without a status the call fails
// with its natural one; a second entry for the same index replaces the first.
void Faults::failPass(uint64_t index, std::optional<EFI_STATUS> status) { failPasses_[index] = status; }

// Points may share a name; the one enrolled first is returned.
FaultPoint *Faults::point(std::string_view name) const {
  auto it = std::find_if(points_.begin(), points_.end(), [&](const FaultPoint *p) { return p->name() == name; });
  return it == points_.end() ? nullptr : *it;
}

std::vector<std::string> Faults::pointNames() const {
  std::vector<std::string> names;
  for (const FaultPoint *p : points_) names.push_back(p->name());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

void Faults::enroll(FaultPoint *point) { points_.push_back(point); }

void Faults::withdraw(FaultPoint *point) { std::erase(points_, point); }

bool Faults::passUnplanned(std::string_view point, EFI_STATUS natural) {
  if (!failPasses_.empty()) return false;
  ++passCount_;
  if (keepPasses) passes_.push_back({.point = point, .what = {}, .natural = natural});
  return true;
}

std::optional<EFI_STATUS> Faults::pass(std::string_view point, EFI_STATUS natural, std::optional<EFI_STATUS> planned,
                                       LazyText what, const TraceData &data) {
  uint64_t index = passCount_++;
  // The text stays empty here and is filled in below for a failing pass only, so passing calls
  // never pay for building it.
  if (keepPasses) passes_.push_back({.point = point, .what = {}, .natural = natural});
  std::optional<EFI_STATUS> status = planned;
  if (auto it = failPasses_.find(index); it != failPasses_.end()) {
    // A status from a rule or plan wins over the one given to failPass(), but the entry is used up
    // either way.
    if (!status) status = it->second.value_or(natural);
    failPasses_.erase(it);
  }
  if (status) {
    // The call's own fields, then what failed and how (the call's fields name
    // neither, so nothing is given twice).
    std::string failed = what.str();
    TraceData fields = data;
    fields.add("what", failed).add("status", statusName(*status));
    trace_.emit("fault.inject", failed + " fails with " + statusName(*status), std::move(fields));
    if (keepPasses) passes_.back().what = std::move(failed);
  }
  return status;
}

// The first matching rule with a failure to give decides; later ones only count the call. With
// rule A (count 1) and rule B (skip 1, count 1), call 1 fails by A while B's skip drops to 0, and
// call 2 fails by B. A rule already at skip 0 keeps its count when another decides. Passing in an
// earlier list's result as decided extends this order over two lists.
template <class Match>
std::optional<EFI_STATUS> Faults::ask(std::vector<Rule> &rules, Match match, std::optional<EFI_STATUS> decided) {
  for (Rule &r : rules) {
    if (!match(r)) continue;
    if (!decided) {
      decided = r.plan.take();
    } else if (r.plan.skip > 0) {
      --r.plan.skip;  // a rule still counting down counts this call too
    }
  }
  std::erase_if(rules, [](const Rule &r) { return !r.plan.armed(); });
  return decided;
}

std::optional<EFI_STATUS> Faults::onAllocate(const char *service, size_t size, LazyText what) {
  ++allocCalls_;
  auto st = ask(allocations_, [](const Rule &) { return true; });
  // Rules for every allocation come first; handing on st lets the size rules still count a call
  // that has already failed.
  st = ask(
      sizes_, [&](const Rule &r) { return r.size == size; }, st);
  return pass(service, EFI_OUT_OF_RESOURCES, st, what);
}

std::optional<EFI_STATUS> Faults::onProtocolLookup(const char *service, const EFI_GUID &guid, LazyText what) {
  auto st = ask(lookups_, [&](const Rule &r) { return r.guid == guid; });
  return pass(service, EFI_NOT_FOUND, st, what);
}

std::optional<EFI_STATUS> Faults::onHandleProtocol(const char *service, EFI_HANDLE handle, const EFI_GUID &guid,
                                                   LazyText what) {
  auto st = ask(handleLookups_, [&](const Rule &r) { return r.handle == handle && r.guid == guid; });
  // A rule for this very handle goes before one for the GUID alone, which still counts the call
  // down.
  st = ask(
      lookups_, [&](const Rule &r) { return r.guid == guid; }, st);
  return pass(service, EFI_NOT_FOUND, st, what);
}

std::optional<EFI_STATUS> Faults::onGetVariable(const std::u16string &name, LazyText what) {
  return pass("GetVariable", EFI_DEVICE_ERROR, ask(gets_, [&](const Rule &r) { return r.name == name; }), what);
}

std::optional<EFI_STATUS> Faults::onSetVariable(const std::u16string &name, LazyText what) {
  return pass("SetVariable", EFI_DEVICE_ERROR, ask(sets_, [&](const Rule &r) { return r.name == name; }), what);
}

std::optional<EFI_STATUS> Faults::onCreateEvent(const EFI_GUID *group, LazyText what) {
  auto st = ask(anyEvents_, [](const Rule &) { return true; });
  // Group rules see only events created with a group, so a plain event does not use up their
  // skips.
  if (group != nullptr)
    st = ask(
        events_, [&](const Rule &r) { return r.guid == *group; }, st);
  return pass(group != nullptr ? "CreateEventEx" : "CreateEvent", EFI_OUT_OF_RESOURCES, st, what);
}

std::optional<EFI_STATUS> Faults::onInstallProtocol(const EFI_GUID &guid, LazyText what) {
  return pass("InstallProtocolInterface", EFI_OUT_OF_RESOURCES,
              ask(installs_, [&](const Rule &r) { return r.guid == guid; }), what);
}

std::optional<EFI_STATUS> Faults::onLoadImage(const std::string &name, LazyText what) {
  return pass("LoadImage", EFI_OUT_OF_RESOURCES, ask(images_, [&](const Rule &r) { return r.image == name; }), what);
}

}  // namespace emu
