/*
 * Builds the bytes of the Setup variable field by field and stores them in a platform's variable
 * store under a fixed name, GUID and attributes.
 */
#include "emu/SetupVariable.h"

#include "efi/guid/SetupVariable.h"
#include "emu/Platform.h"
#include "emu/Variables.h"

namespace emu {

SetupImage &SetupImage::u8(size_t offset, uint8_t value) {
  if (offset < bytes_.size()) bytes_[offset] = value;
  return *this;
}

// Low byte first: 0x1234 puts 0x34 at `offset` and 0x12 at `offset + 1`.
SetupImage &SetupImage::u16(size_t offset, uint16_t value) {
  u8(offset, static_cast<uint8_t>(value));
  return u8(offset + 1, static_cast<uint8_t>(value >> 8));
}

void SetupImage::install(Platform &p) const { setSetupVariable(p, bytes_); }

void setSetupVariable(Platform &p, std::vector<uint8_t> data) {
  p.variables().set(u"Setup", gSetupVariableGuid, setup::kAttributes, std::move(data));
}

}  // namespace emu
