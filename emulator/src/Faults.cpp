// Fault injection rules. The platform asks at each service call whether to
// fail it and traces the failure when one fires ("fault.inject").
#include "emu/Faults.h"

#include <algorithm>

#include "emu/Guid.h"

namespace emu {

void Faults::failAllocation(uint64_t nth) {
  if (nth != 0) failAllocAt_.push_back(allocCalls_ + nth);
}

void Faults::failAllocationsOfSize(size_t size) { failSizes_.push_back(size); }

void Faults::failProtocolLookup(const EFI_GUID &guid, EFI_STATUS status, int times) {
  lookups_.push_back({.guid = guid, .handle = nullptr, .name = {}, .status = status, .times = times});
}

void Faults::failHandleProtocolLookup(EFI_HANDLE handle, const EFI_GUID &guid, EFI_STATUS status, int times) {
  handleLookups_.push_back({.guid = guid, .handle = handle, .name = {}, .status = status, .times = times});
}

void Faults::failGetVariable(const std::u16string &name, EFI_STATUS status, int times) {
  gets_.push_back({.guid = {}, .handle = nullptr, .name = name, .status = status, .times = times});
}

void Faults::failSetVariable(const std::u16string &name, EFI_STATUS status, int times) {
  sets_.push_back({.guid = {}, .handle = nullptr, .name = name, .status = status, .times = times});
}

void Faults::failEventCreation(const EFI_GUID &group, EFI_STATUS status, int times) {
  events_.push_back({.guid = group, .handle = nullptr, .name = {}, .status = status, .times = times});
}

void Faults::clear() {
  failAllocAt_.clear();
  failSizes_.clear();
  lookups_.clear();
  handleLookups_.clear();
  gets_.clear();
  sets_.clear();
  events_.clear();
}

template <class Match>
std::optional<EFI_STATUS> Faults::consume(std::vector<Rule> &rules, Match match) {
  for (auto it = rules.begin(); it != rules.end(); ++it) {
    if (!match(*it) || it->times == 0) continue;
    EFI_STATUS st = it->status;
    if (it->times > 0 && --it->times == 0) rules.erase(it);
    return st;
  }
  return std::nullopt;
}

std::optional<EFI_STATUS> Faults::onAllocate(size_t size) {
  ++allocCalls_;
  auto it = std::find(failAllocAt_.begin(), failAllocAt_.end(), allocCalls_);
  if (it != failAllocAt_.end()) {
    failAllocAt_.erase(it);
    return EFI_OUT_OF_RESOURCES;
  }
  if (std::find(failSizes_.begin(), failSizes_.end(), size) != failSizes_.end()) return EFI_OUT_OF_RESOURCES;
  return std::nullopt;
}

std::optional<EFI_STATUS> Faults::onProtocolLookup(const EFI_GUID &guid) {
  return consume(lookups_, [&](const Rule &r) { return r.guid == guid; });
}

std::optional<EFI_STATUS> Faults::onHandleProtocol(EFI_HANDLE handle, const EFI_GUID &guid) {
  if (auto st = consume(handleLookups_, [&](const Rule &r) { return r.handle == handle && r.guid == guid; })) return st;
  return onProtocolLookup(guid);
}

std::optional<EFI_STATUS> Faults::onGetVariable(const std::u16string &name) {
  return consume(gets_, [&](const Rule &r) { return r.name == name; });
}

std::optional<EFI_STATUS> Faults::onSetVariable(const std::u16string &name) {
  return consume(sets_, [&](const Rule &r) { return r.name == name; });
}

std::optional<EFI_STATUS> Faults::onCreateEvent(const EFI_GUID &group) {
  return consume(events_, [&](const Rule &r) { return r.guid == group; });
}

}  // namespace emu
