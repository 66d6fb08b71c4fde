// Header fields of the three TCG images that this driver reads or patches.
// The images are firmware files supplied by the platform build; every other
// byte of them is opaque. Offsets are from each image's first byte,
// little-endian; the images carry no alignment promise, hence packed.
#pragma once

#include "efi/EfiBase.h"

#pragma pack(push, 1)

// The 16-bit TCG service image, run in real mode from the legacy region.
struct LEGACY_TCG16_HEADER {
  UINT32 Reserved0;
  UINT32 ResidentBase;       // written: 32-bit address of the resident image copy
  UINT16 ResidentEntrySlot;  // read: offset of a UINT32 slot that receives the resident entry address
  UINT16 Published0;         // filled by the image's initialisation routine
  UINT16 Published1;
  UINT16 Published2;
  UINT16 InitOffset;  // read: offset of the initialisation routine within the image's segment
  UINT16 Reserved18;
  UINT16 HostWord;  // written: LEGACY_TCG16_HOST_WORD
};
static_assert(offsetof(LEGACY_TCG16_HEADER, ResidentBase) == 4);
static_assert(offsetof(LEGACY_TCG16_HEADER, ResidentEntrySlot) == 8);
static_assert(offsetof(LEGACY_TCG16_HEADER, Published0) == 10);
static_assert(offsetof(LEGACY_TCG16_HEADER, Published1) == 12);
static_assert(offsetof(LEGACY_TCG16_HEADER, Published2) == 14);
static_assert(offsetof(LEGACY_TCG16_HEADER, InitOffset) == 16);
static_assert(offsetof(LEGACY_TCG16_HEADER, HostWord) == 20);
static_assert(sizeof(LEGACY_TCG16_HEADER) == 22, "an image shorter than this has no usable header");

#define LEGACY_TCG16_HOST_WORD 0xE300

// The resident TCG image, run from runtime-code memory.
struct TCG_RESIDENT_HEADER {
  UINT32 Reserved0;
  UINT32 EntryOffset;   // read: offset of the resident entry from the image's first byte
  UINT32 AuxImageBase;  // written: 32-bit address of the auxiliary image copy
  UINT32 ScratchBase;   // written: 32-bit address of the scratch block
  UINT32 ScratchSize;   // written: TCG_SCRATCH_SIZE
  UINT8 Reserved20[12];
  UINT32 Reserved32;     // written: 0
  UINT32 LogAreaStart;   // written: low 32 bits of the TCPA table's Lasa
  UINT32 LogAreaLength;  // written: the TCPA table's Laml
  UINT32 Reserved44;
  UINT32 TcgInstanceValue;  // written at LegacyBoot
  UINT32 LastEntryOffset;   // written at LegacyBoot
  UINT32 Reserved56;
  UINT32 Reserved60;        // written: 0, at installation and at LegacyBoot
  UINT64 LogEventCallback;  // written: address of TcgResidentLogEvent; 0 from LegacyBoot on
};
static_assert(offsetof(TCG_RESIDENT_HEADER, EntryOffset) == 4);
static_assert(offsetof(TCG_RESIDENT_HEADER, AuxImageBase) == 8);
static_assert(offsetof(TCG_RESIDENT_HEADER, ScratchBase) == 12);
static_assert(offsetof(TCG_RESIDENT_HEADER, ScratchSize) == 16);
static_assert(offsetof(TCG_RESIDENT_HEADER, Reserved32) == 32);
static_assert(offsetof(TCG_RESIDENT_HEADER, LogAreaStart) == 36);
static_assert(offsetof(TCG_RESIDENT_HEADER, LogAreaLength) == 40);
static_assert(offsetof(TCG_RESIDENT_HEADER, TcgInstanceValue) == 48);
static_assert(offsetof(TCG_RESIDENT_HEADER, LastEntryOffset) == 52);
static_assert(offsetof(TCG_RESIDENT_HEADER, Reserved60) == 60);
static_assert(offsetof(TCG_RESIDENT_HEADER, LogEventCallback) == 64);
static_assert(sizeof(TCG_RESIDENT_HEADER) == 72, "an image shorter than this has no usable header");

#define TCG_SCRATCH_SIZE 1024

// The entry block published in legacy memory and advertised through the
// Compatibility16 table's TpmSegment:TpmOffset.
struct LEGACY_TPM_ENTRY {
  UINT16 Segment;  // real-mode segment of the 16-bit image
  UINT16 Published0;
  UINT16 Published1;
  UINT16 Published2;
};
static_assert(offsetof(LEGACY_TPM_ENTRY, Segment) == 0);
static_assert(offsetof(LEGACY_TPM_ENTRY, Published0) == 2);
static_assert(offsetof(LEGACY_TPM_ENTRY, Published1) == 4);
static_assert(offsetof(LEGACY_TPM_ENTRY, Published2) == 6);
static_assert(sizeof(LEGACY_TPM_ENTRY) == 8);

// The legacy block that receives the entry block: 24 bytes, of which the
// first 8 are written.
#define LEGACY_TPM_ENTRY_BLOCK_SIZE 24

#pragma pack(pop)
