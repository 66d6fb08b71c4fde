// The interfaces the platform's models install, by protocol GUID, with the
// size of the structure the platform scans for members that skipped
// hostEntry (emulator/src/HostEntryCheck.cpp). A model that installs a new
// protocol adds its row to emulator/src/ModelInterfaceTable.cpp; the test of
// every scenario's machine fails naming a model-installed GUID without one.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "efi/EfiBase.h"

namespace emu {

struct ModelInterface {
  const EFI_GUID *guid;
  const char *name;
  size_t size;  // bytes of the interface structure
};

std::span<const ModelInterface> modelInterfaces();
const ModelInterface *findModelInterface(const EFI_GUID &guid);

}  // namespace emu
