// Host builds only: exports a copy of this image's recorded globals for tests
// (see lib/LibHostView.h). Nothing in the firmware build.
#if defined(FW_HOST_BUILD)
#include "lib/LibHostView.h"
#include "lib/SupportLib.h"

extern "C" __attribute__((visibility("default"))) VOID EmuLibRecordedState(LIB_RECORDED_STATE *State) {
  State->ImageHandle = gImageHandle;
  State->SystemTable = gST;
  State->BootServices = gBS;
  State->RuntimeServices = gRT;
  State->SmmBase = gSmmBase;
  State->Smst = gSmst;
}
#endif
