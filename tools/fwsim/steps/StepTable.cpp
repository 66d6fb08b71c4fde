/*
 * Builds the registry of steps on first use and returns that same table afterwards.
 */
#include "Step.h"

namespace fwsim {

const StepRegistry &stepTable() {
  static const StepRegistry table = [] {
    StepRegistry r;
    addBootSteps(r);
    addVariableSteps(r);
    addFaultSteps(r);
    addDeviceSteps(r);
    addCallSteps(r);
    return r;
  }();
  return table;
}

}  // namespace fwsim
