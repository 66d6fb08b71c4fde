// Fault injection: make platform services fail on demand. Every injected
// failure is traced ("fault.inject") when it fires.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "efi/EfiBase.h"

namespace emu {

class Faults {
 public:
  // AllocatePool: the n-th call from now (1 = the next) fails with EFI_OUT_OF_RESOURCES.
  void failAllocation(uint64_t nth);
  // Every AllocatePool of exactly this size fails.
  void failAllocationsOfSize(size_t size);
  // LocateProtocol / HandleProtocol / OpenProtocol of this GUID fail with `status`
  // (`times` calls, -1 = always).
  void failProtocolLookup(const EFI_GUID &guid, EFI_STATUS status = EFI_NOT_FOUND, int times = -1);
  // HandleProtocol / OpenProtocol of this GUID on this one handle fail with `status`.
  void failHandleProtocolLookup(EFI_HANDLE handle, const EFI_GUID &guid, EFI_STATUS status = EFI_NOT_FOUND,
                                int times = -1);
  // GetVariable / SetVariable of this name fail with `status`.
  void failGetVariable(const std::u16string &name, EFI_STATUS status = EFI_DEVICE_ERROR, int times = -1);
  void failSetVariable(const std::u16string &name, EFI_STATUS status = EFI_DEVICE_ERROR, int times = -1);
  // CreateEventEx of an event in this event group fails with `status`.
  void failEventCreation(const EFI_GUID &group, EFI_STATUS status = EFI_OUT_OF_RESOURCES, int times = -1);
  void clear();
  // Number of allocation calls seen so far (failAllocation counts from here).
  uint64_t allocationCalls() const { return allocCalls_; }

  // Used by the platform's services: returns the status to fail with, if any
  // (and consumes one use).
  std::optional<EFI_STATUS> onAllocate(size_t size);
  std::optional<EFI_STATUS> onProtocolLookup(const EFI_GUID &guid);
  std::optional<EFI_STATUS> onHandleProtocol(EFI_HANDLE handle, const EFI_GUID &guid);  // then onProtocolLookup
  std::optional<EFI_STATUS> onGetVariable(const std::u16string &name);
  std::optional<EFI_STATUS> onSetVariable(const std::u16string &name);
  std::optional<EFI_STATUS> onCreateEvent(const EFI_GUID &group);

 private:
  struct Rule {
    EFI_GUID guid{};
    EFI_HANDLE handle = nullptr;  // null: any handle
    std::u16string name;
    EFI_STATUS status = 0;
    int times = -1;
  };
  // The first rule that matches and has uses left; consumes one use.
  template <class Match>
  static std::optional<EFI_STATUS> consume(std::vector<Rule> &rules, Match match);
  uint64_t allocCalls_ = 0;
  std::vector<uint64_t> failAllocAt_;
  std::vector<size_t> failSizes_;
  std::vector<Rule> lookups_, handleLookups_, gets_, sets_, events_;
};

}  // namespace emu
