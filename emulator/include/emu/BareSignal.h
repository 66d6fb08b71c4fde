// A signal handler installed exactly as the platform installs its trap
// handler, for measuring that handler against a bare one (tools/bench).
#pragma once

#include <cstdint>

namespace emu {

// Installs `handler` for `sig` as the platform installs its own (the kernel's
// rt_sigaction, the alternate stack, SA_NODEFER, the platform's return path).
// Returns what it replaced, for restoreSignalAction.
struct SavedSignalAction {
  void *handler = nullptr;
  unsigned long flags = 0;
  void *restorer = nullptr;
  uint64_t mask = 0;
};
SavedSignalAction installBareSignalHandler(int sig, void (*handler)(int, void *info, void *context));
void restoreSignalAction(int sig, const SavedSignalAction &saved);

}  // namespace emu
