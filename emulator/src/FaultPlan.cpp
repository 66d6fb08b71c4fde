// FaultPlan: counting calls down to the ones that fail.
#include "emu/FaultPlan.h"

namespace emu {

// Each take() uses up the skips first and then the count, so skip 2 with count 3 passes two calls,
// fails the next three and describes itself as "calls 3-5".
std::optional<EFI_STATUS> FaultPlan::take() {
  if (!armed()) return std::nullopt;
  if (skip > 0) {
    --skip;
    return std::nullopt;
  }
  if (count != kAlways) --count;
  return status;
}

std::string FaultPlan::describe() const {
  if (!armed()) return "none";
  if (count == kAlways) return skip ? "every call from call " + std::to_string(skip + 1) : "always";
  if (count == 1) return skip ? "call " + std::to_string(skip + 1) : "once";
  if (skip == 0) return std::to_string(count) + " times";
  return "calls " + std::to_string(skip + 1) + "-" + std::to_string(skip + count);
}

}  // namespace emu
