// The constant tables of the status-code alerts: two ordered status-code maps
// and the PET event catalogue. All three are searched from the first row and
// the first match wins, so row order is behaviour.
#pragma once

#include "AsfSmbus.h"
#include "efi/EfiBase.h"

#define ASF_PET_DATA_MAX 17
#define ASF_PROGRESS_CODE_MAP_ROWS 32
#define ASF_ERROR_CODE_MAP_ROWS 33
#define ASF_PET_EVENT_CATALOGUE_ROWS 65

#pragma pack(push, 1)
// A status-code value and the catalogue event it maps to.
struct ASF_STATUS_CODE_MAP_ENTRY {
  UINT32 EventId;
  UINT32 CodeValue;
  UINT8 PersistOnFailure;  // error map: remember the event when it cannot be delivered
};

// One ASF message: SMBus command, byte count and data (bytes from Length on are zero).
struct ASF_PET_EVENT {
  UINT32 EventId;
  UINT8 Command;
  UINT8 Length;
  UINT8 Data[ASF_PET_DATA_MAX];
};
#pragma pack(pop)

static_assert(sizeof(ASF_STATUS_CODE_MAP_ENTRY) == 9, "status-code map rows are 9 bytes");
static_assert(offsetof(ASF_STATUS_CODE_MAP_ENTRY, CodeValue) == 4);
static_assert(offsetof(ASF_STATUS_CODE_MAP_ENTRY, PersistOnFailure) == 8);
static_assert(sizeof(ASF_PET_EVENT) == 23, "catalogue rows are 23 bytes");
static_assert(offsetof(ASF_PET_EVENT, Command) == 4);
static_assert(offsetof(ASF_PET_EVENT, Length) == 5);
static_assert(offsetof(ASF_PET_EVENT, Data) == 6);

extern const ASF_STATUS_CODE_MAP_ENTRY AsfProgressCodeMap[ASF_PROGRESS_CODE_MAP_ROWS];
extern const ASF_STATUS_CODE_MAP_ENTRY AsfErrorCodeMap[ASF_ERROR_CODE_MAP_ROWS];
extern const ASF_PET_EVENT AsfPetEventCatalogue[ASF_PET_EVENT_CATALOGUE_ROWS];
