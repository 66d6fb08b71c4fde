/*
 * Serialises the payloads of the three HOBs byte by byte in little-endian order and hands them to
 * the platform's HOB list, returning the new entry so that a caller can read it back later.
 */
#include "AsfHobs.h"

#include <cstring>

#include "emu/Guid.h"
#include "emu/Hobs.h"

namespace emu::asf {

namespace {

void put32(uint8_t *at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

EFI_HOB_GUID_TYPE *addReadyHob(Platform &p) {
  const uint8_t payload[4] = {};
  return p.hobs().addGuidHob(gAsfReadyHobGuid, payload);
}

EFI_HOB_GUID_TYPE *addPendingAlertHob(Platform &p, uint32_t codeType, uint32_t codeValue) {
  uint8_t payload[8];
  // The value is stored first although the type is the first parameter; the driver finds each by
  // offset.
  put32(payload, codeValue);
  put32(payload + 4, codeType);
  return p.hobs().addGuidHob(gAsfPendingAlertHobGuid, payload);
}

EFI_HOB_GUID_TYPE *addErrorIdHob(Platform &p, uint32_t eventId) {
  uint8_t payload[4];
  put32(payload, eventId);
  return p.hobs().addGuidHob(gAsfErrorIdHobGuid, payload);
}

uint32_t pendingAlertHobCodeType(const EFI_HOB_GUID_TYPE *hob) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t *>(hob) + ASF_HOB_CODE_TYPE_OFFSET, sizeof v);
  return v;
}

}  // namespace emu::asf
