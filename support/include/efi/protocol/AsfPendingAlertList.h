// ASF_PENDING_ALERT_LIST_PROTOCOL: the list of status codes held back until the
// ASF controller is ready. The interface pointer is the list head itself;
// whoever installs it first owns the head, and every component appends
// ASF_PENDING_ALERT records at its tail.
#pragma once

#include "efi/EfiSystemTable.h"

inline constexpr EFI_GUID gAsfPendingAlertListProtocolGuid = {
    0x65430642, 0x26B7, 0x4AA3, {0xBF, 0x4E, 0x5F, 0xD8, 0xB3, 0x95, 0xC0, 0x10}};

#define ASF_PENDING_ALERT_SIGNATURE 0x51465341U  // "ASFQ"
#define ASF_PENDING_ALERT_REPLAYED 0xFFFFFFFFU   // CodeType once the record has been replayed

// One held-back status code, in boot-services pool memory; never removed.
struct ASF_PENDING_ALERT {
  UINT32 Signature;
  UINT32 Reserved;
  LIST_ENTRY Link;
  UINT32 CodeValue;
  UINT32 CodeType;  // 1 progress, 2 error
};
static_assert(offsetof(ASF_PENDING_ALERT, Link) == 8);
static_assert(offsetof(ASF_PENDING_ALERT, CodeValue) == 24);
static_assert(offsetof(ASF_PENDING_ALERT, CodeType) == 28);
static_assert(sizeof(ASF_PENDING_ALERT) == 32);
