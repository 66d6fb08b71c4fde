// Runtime-code blocks for the resident and auxiliary images and the scratch
// block. Their addresses are stored in 32-bit header fields and used by the
// 16-bit and resident code after boot, so each block must lie wholly below
// 4 GiB.
#include "TpmCompat.h"
#include "lib/SupportLib.h"

#define BELOW_4G_LIMIT 0x100000000ULL
#define PAGE_SIZE 4096ULL

static BOOLEAN Below4G(UINTN Address, UINTN Size) {
  return Address < BELOW_4G_LIMIT && Size <= BELOW_4G_LIMIT - Address;
}

// Pool of the driver's memory type (EfiRuntimeServicesCode) first. Firmware
// may place pool above 4 GiB on a machine with memory there; such a block is
// returned and replaced by pages allocated below 4 GiB (AllocateMaxAddress).
// The emulated platform's pool lies below 4 GiB, so there the first block is
// always kept.
VOID *TcgAllocateRuntimeCode(UINTN Size) {
  VOID *Block = LibAllocatePool(Size);
  if (Block == NULL || Below4G((UINTN)Block, Size)) return Block;
  gBS->FreePool(Block);

  if (Size > BELOW_4G_LIMIT - PAGE_SIZE) return NULL;
  EFI_PHYSICAL_ADDRESS Address = BELOW_4G_LIMIT - 1;
  UINTN Pages = (Size + PAGE_SIZE - 1) / PAGE_SIZE;
  if (gBS->AllocatePages(AllocateMaxAddress, EfiRuntimeServicesCode, Pages, &Address) != EFI_SUCCESS) return NULL;
  return (VOID *)(UINTN)Address;
}
