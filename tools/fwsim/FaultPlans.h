// Fault plans in scenario files, read the same way wherever they appear: a
// model setting that makes a member fail ("registerStatus", "lockStatus", ...)
// and the "fault" step (steps/FaultSteps.cpp). A plan is either a status alone (every call fails
// with it) or an object:
//
//   {"status": "EFI_DEVICE_ERROR", "once": true}   the next call
//   {"status": ..., "nth": 3}                       the 3rd call from now, once
//   {"status": ..., "times": 2}                     the next 2 calls
//   {"status": ..., "always": true}                 every call (the default)
//
// "status" defaults to the fault point's own failure (EFI_OUT_OF_RESOURCES
// for allocations, EFI_NOT_FOUND for look-ups, else EFI_DEVICE_ERROR).
#pragma once

#include "Json.h"
#include "efi/EfiBase.h"
#include "emu/FaultPlan.h"

namespace fwsim {

// The most calls a plan counts (n of "nth", "times" and "allocation").
inline constexpr uint64_t kMaxFaultCount = 1000000;

// The plan keys of an object (status, once, nth, times, always); other keys
// are the caller's to check.
emu::FaultPlan readFaultPlan(const Node &n, EFI_STATUS natural);
// A status alone, or an object of nothing but plan keys.
emu::FaultPlan parseFaultPlan(const Node &n, EFI_STATUS natural = EFI_DEVICE_ERROR);

}  // namespace fwsim
