// UEFI variables of the emulated platform. GetVariable/SetVariable thunks
// implement the UEFI contract on top of this store; tests and models use the
// back doors (no trace, no attribute checks).
#pragma once

#include <span>
#include <string>
#include <vector>

#include "emu/NvStore.h"

namespace emu {

class VariableStore {
 public:
  const StoredVariable *find(const std::u16string &name, const EFI_GUID &guid) const;
  void set(const std::u16string &name, const EFI_GUID &guid, uint32_t attributes, std::vector<uint8_t> data);
  // The same with bytes copied into the variable (over an existing value's storage).
  void set(const std::u16string &name, const EFI_GUID &guid, uint32_t attributes, std::span<const uint8_t> data);
  bool erase(const std::u16string &name, const EFI_GUID &guid);
  const std::vector<StoredVariable> &all() const { return vars_; }
  // Exchanges the list (with its storage) for `list`: the platform hands an
  // empty list with the room of the boot before to the next boot's store.
  void swapList(std::vector<StoredVariable> &list) { vars_.swap(list); }

 private:
  std::vector<StoredVariable> vars_;
};

}  // namespace emu
