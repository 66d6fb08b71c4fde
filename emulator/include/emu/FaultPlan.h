// What an injected fault does: the status a call fails with, and which calls
// fail. One value for every fault point, the platform's own services and the
// models' protocol members alike (emu/Faults.h, emu/FaultPoint.h).
//
//   FaultPlan::once(s)      the next call fails
//   FaultPlan::nth(s, n)    the n-th call from now fails (1 = the next), once
//   FaultPlan::times(s, n)  the next n calls fail
//   FaultPlan::always(s)    every call fails
//
// A status alone converts to always(status), so `model.failX(EFI_DEVICE_ERROR)`
// reads as it acts. A plan whose status is EFI_SUCCESS fails nothing: arming
// it clears the point.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>

#include "efi/EfiBase.h"

namespace emu {

struct FaultPlan {
  static constexpr uint64_t kAlways = UINT64_MAX;

  EFI_STATUS status = EFI_SUCCESS;
  uint64_t skip = 0;   // calls that pass before the first failure
  uint64_t count = 0;  // calls that fail after them (kAlways: every one)

  constexpr FaultPlan() = default;
  // Only an EFI_STATUS converts (a bare count must not pass for a status).
  template <std::same_as<EFI_STATUS> S>
  constexpr FaultPlan(S s) : status(s), count(kAlways) {}  // NOLINT(google-explicit-constructor)

  static constexpr FaultPlan always(EFI_STATUS s) { return FaultPlan(s, 0, kAlways); }
  static constexpr FaultPlan once(EFI_STATUS s) { return FaultPlan(s, 0, 1); }
  static constexpr FaultPlan nth(EFI_STATUS s, uint64_t n) { return n ? FaultPlan(s, n - 1, 1) : FaultPlan(); }
  static constexpr FaultPlan times(EFI_STATUS s, uint64_t n) { return FaultPlan(s, 0, n); }

  // Whether some call is still to fail.
  constexpr bool armed() const { return status != EFI_SUCCESS && count != 0; }
  // One call: the status it fails with, or nothing (it passes). Uses up the plan as it goes.
  std::optional<EFI_STATUS> take();
  // "always", "once", "call 3", "3 times", "calls 3-4", "none".
  std::string describe() const;

 private:
  constexpr FaultPlan(EFI_STATUS s, uint64_t skipCalls, uint64_t failCalls)
      : status(s), skip(skipCalls), count(failCalls) {}
};

}  // namespace emu
