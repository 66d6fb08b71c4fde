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
  // Bytes of the interface's function members, from its start. Its data
  // members (a key size, a segment number, a ROM size, a parent handle, the
  // TCG instance's own values) come after them and are not scanned: a UINT32
  // member's padding holds whatever the memory held before, which can be the
  // upper half of an old pointer and, with the low half the member's value,
  // read as an address in platform code.
  size_t size;
};

std::span<const ModelInterface> modelInterfaces();
const ModelInterface *findModelInterface(const EFI_GUID &guid);

}  // namespace emu
