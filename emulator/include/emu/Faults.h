// Fault injection: one kit for the platform's own services and for every
// model.
//
// A fault point is a place where a call can be made to fail: a service of the
// platform (AllocatePool, AllocatePages, LocateProtocol, HandleProtocol,
// OpenProtocol, GetVariable, SetVariable, CreateEvent/CreateEventEx, a driver's
// protocol installation, image loading) or a model's protocol member (a
// FaultPoint, emu/FaultPoint.h, e.g. "SmmBase.Register"). What fails and when
// is a FaultPlan (emu/FaultPlan.h): a status; once, the n-th call, n calls or
// always. Every failure is traced as "fault.inject" {what, status}.
//
// Every call that reaches a fault point is one pass, numbered from 0 in the
// order of the boot, failed or not (passes()). A boot is deterministic, so the
// fault sweep boots once to list the passes and then boots again once per pass
// with failPass(k): "the k-th fault point this boot reaches fails".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "efi/EfiBase.h"
#include "emu/FaultPlan.h"
#include "emu/LazyText.h"
#include "emu/Trace.h"

namespace emu {

class FaultPoint;
class Trace;

class Faults {
 public:
  explicit Faults(Trace &trace);

  // ---- The platform's services (rules are asked in the order they were made)
  // AllocatePool / AllocatePages, counted together: e.g. FaultPlan::nth(EFI_OUT_OF_RESOURCES, 2).
  void failAllocation(FaultPlan plan);
  // Allocations of exactly this many bytes (AllocatePages: pages * 4 KiB).
  void failAllocationsOfSize(size_t size, FaultPlan plan = FaultPlan::always(EFI_OUT_OF_RESOURCES));
  // LocateProtocol / HandleProtocol / OpenProtocol of this GUID.
  void failProtocolLookup(const EFI_GUID &guid, FaultPlan plan = FaultPlan::always(EFI_NOT_FOUND));
  // HandleProtocol / OpenProtocol of this GUID on this one handle.
  void failHandleProtocolLookup(EFI_HANDLE handle, const EFI_GUID &guid,
                                FaultPlan plan = FaultPlan::always(EFI_NOT_FOUND));
  // GetVariable / SetVariable of this name.
  void failGetVariable(const std::u16string &name, FaultPlan plan = FaultPlan::always(EFI_DEVICE_ERROR));
  void failSetVariable(const std::u16string &name, FaultPlan plan = FaultPlan::always(EFI_DEVICE_ERROR));
  // CreateEventEx of an event in this event group.
  void failEventCreation(const EFI_GUID &group, FaultPlan plan = FaultPlan::always(EFI_OUT_OF_RESOURCES));
  // Every CreateEvent / CreateEventEx, with or without a group.
  void failEventCreation(FaultPlan plan);
  // InstallProtocolInterface / InstallMultipleProtocolInterfaces of this GUID
  // by a driver (nothing of the call is installed).
  void failProtocolInstallation(const EFI_GUID &guid, FaultPlan plan = FaultPlan::always(EFI_OUT_OF_RESOURCES));
  // Loading of the image with this file name (a dispatch or a driver's LoadImage).
  void failImageLoad(const std::string &name, FaultPlan plan = FaultPlan::always(EFI_OUT_OF_RESOURCES));
  // Drops the service rules above (the models' points keep their plans: clearPoints()).
  void clear();
  // Drops every model point's plan.
  void clearPoints();
  // Number of allocation calls seen so far.
  uint64_t allocationCalls() const { return allocCalls_; }

  // ---- Counting, for the fault sweep
  struct Pass {
    std::string_view point;  // "AllocatePool", "GetVariable", "SmmBase.Register", ... (lives as long as the process)
    std::string what;        // a failed pass: the call, as its fault.inject record names it; else empty
    EFI_STATUS natural;      // what failPass makes it fail with by default
  };
  // Every pass so far, in order (index = the pass number failPass takes).
  const std::vector<Pass> &passes() const { return passes_; }
  uint64_t passCount() const { return passCount_; }
  // Whether passes() lists the passes (set before the boot). A run that reads
  // no list (a fuzz run, whose driver may poll a model's point a hundred
  // thousand times) keeps only the count; passes are numbered, and failPass
  // finds them, the same either way.
  bool keepPasses = true;
  // The pass numbered `index` (counted from the platform's start) fails, with
  // `status` or the point's natural status, whatever the plans say.
  void failPass(uint64_t index, std::optional<EFI_STATUS> status = std::nullopt);

  // ---- The models' points, by name (the scenario runner arms them this way)
  FaultPoint *point(std::string_view name) const;  // the first registered of that name, or null
  std::vector<std::string> pointNames() const;     // sorted, each once

  // ---- Used by the platform's services: counts one pass and returns the
  // status to fail with (traced), if any.
  std::optional<EFI_STATUS> onAllocate(const char *service, size_t size, LazyText what);
  std::optional<EFI_STATUS> onProtocolLookup(const char *service, const EFI_GUID &guid, LazyText what);
  // HandleProtocol / OpenProtocol: the handle's rules, then the GUID's.
  std::optional<EFI_STATUS> onHandleProtocol(const char *service, EFI_HANDLE handle, const EFI_GUID &guid,
                                             LazyText what);
  std::optional<EFI_STATUS> onGetVariable(const std::u16string &name, LazyText what);
  std::optional<EFI_STATUS> onSetVariable(const std::u16string &name, LazyText what);
  // `group`: null for an event in no group.
  std::optional<EFI_STATUS> onCreateEvent(const EFI_GUID *group, LazyText what);
  std::optional<EFI_STATUS> onInstallProtocol(const EFI_GUID &guid, LazyText what);
  std::optional<EFI_STATUS> onLoadImage(const std::string &name, LazyText what);

  // ---- Used by FaultPoint
  void enroll(FaultPoint *point);
  void withdraw(FaultPoint *point);
  // `point` must outlive the process's use of passes(): a literal, or a name
  // from internPointName().
  std::optional<EFI_STATUS> pass(std::string_view point, EFI_STATUS natural, std::optional<EFI_STATUS> planned,
                                 LazyText what, const TraceData &data = {});
  // pass() with nothing planned, when no pass is numbered to fail: counted as
  // pass() counts it. False: nothing counted, ask pass().
  bool passUnplanned(std::string_view point, EFI_STATUS natural);
  // The one copy of a point name, kept for the life of the process: a pass
  // refers to its point's name instead of copying it.
  static const std::string &internPointName(std::string_view name);
  // Exchanges the registry of points (with its storage) for `list`: the
  // platform hands an empty one with the room of the boot before to the next
  // boot's kit, since every boot's models enroll their points again.
  void swapPointList(std::vector<FaultPoint *> &list) { points_.swap(list); }

 private:
  struct Rule {
    EFI_GUID guid{};
    EFI_HANDLE handle = nullptr;  // null: any handle
    std::u16string name;
    std::string image;
    size_t size = 0;
    FaultPlan plan;
  };
  // Every matching rule sees the call (rules still counting calls down count
  // it); the first matching rule that fails it decides. Spent rules go.
  template <class Match>
  static std::optional<EFI_STATUS> ask(std::vector<Rule> &rules, Match match, std::optional<EFI_STATUS> decided = {});

  Trace &trace_;
  uint64_t allocCalls_ = 0;
  std::vector<Rule> allocations_, sizes_, lookups_, handleLookups_, gets_, sets_, events_, anyEvents_, installs_,
      images_;
  std::vector<Pass> passes_;
  uint64_t passCount_ = 0;
  std::map<uint64_t, std::optional<EFI_STATUS>> failPasses_;
  std::vector<FaultPoint *> points_;
};

}  // namespace emu
