// The HOBs that the pre-DXE phase leaves for the ASF driver, added to the
// platform's HOB list (GUID-extension HOBs, payload from byte 24):
//
//   ready HOB          presence only: the ASF controller was found ready before DXE
//   pending-alert HOB  UINT32 CodeValue at 24, UINT32 CodeType at 28
//                      (the driver writes FFFFFFFFh into CodeType once replayed)
//   error-id HOB       UINT32 event id at 24
#pragma once

#include <cstdint>

#include "efi/guid/AsfHob.h"
#include "emu/Platform.h"

namespace emu::asf {

EFI_HOB_GUID_TYPE *addReadyHob(Platform &p);
EFI_HOB_GUID_TYPE *addPendingAlertHob(Platform &p, uint32_t codeType, uint32_t codeValue);
EFI_HOB_GUID_TYPE *addErrorIdHob(Platform &p, uint32_t eventId);

// The CodeType field of a pending-alert HOB as it stands now.
uint32_t pendingAlertHobCodeType(const EFI_HOB_GUID_TYPE *hob);

}  // namespace emu::asf
