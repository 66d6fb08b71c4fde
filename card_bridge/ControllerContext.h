// The context of one started controller: what Start found for it (its PCI
// I/O, root bridge, location and the board's policy), allocated by Start and
// freed by Stop. Stop reaches it from the controller handle alone, through
// the interface Start installs there.
#pragma once

#include "efi/Efi.h"
#include "efi/protocol/CardReaderPolicy.h"
#include "efi/protocol/PciIo.h"
#include "efi/protocol/PciRootBridgeIo.h"

// Installed on each controller this driver started, and only there: other
// drivers have no use for it, so its GUID is this driver's own.
inline constexpr EFI_GUID gCardBridgeControllerGuid = {
    0xEB439DD9, 0x1CAA, 0x4735, {0x8D, 0x07, 0x63, 0x42, 0x71, 0x91, 0x1B, 0xDC}};

struct CARD_BRIDGE_CONTROLLER_PROTOCOL {
  UINT32 Revision;
};
#define CARD_BRIDGE_CONTROLLER_REVISION 1

#define CARD_BRIDGE_CONTEXT_SIGNATURE 0x50434243U  // "CBCP" in memory order

struct CARD_BRIDGE_CONTEXT {
  UINT32 Signature;
  // The installed interface: its address leads back to the context.
  CARD_BRIDGE_CONTROLLER_PROTOCOL Controller;
  EFI_HANDLE ControllerHandle;
  EFI_PCI_IO_PROTOCOL *PciIo;  // opened BY_DRIVER until Stop
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeIo;
  UINTN Bus;
  UINTN Device;
  CONST CARD_READER_POLICY_PROTOCOL *Policy;  // null when the platform has none
};

// A context from the pool with the signature set and the rest zero; null when
// the pool has no room.
CARD_BRIDGE_CONTEXT *ControllerContextAllocate(VOID);
// Installs the context's interface on its controller handle.
EFI_STATUS ControllerContextInstall(CARD_BRIDGE_CONTEXT *Context);
// The context this driver installed on ControllerHandle, or null when there
// is none or the interface found there does not carry the context's signature
// (someone else's interface under this GUID is never taken for a context).
CARD_BRIDGE_CONTEXT *ControllerContextFind(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverBindingHandle);
// Removes the interface from the controller handle; the context stays.
EFI_STATUS ControllerContextUninstall(CARD_BRIDGE_CONTEXT *Context);
// Clears the signature (a stale pointer to it is never found valid) and
// returns the context to the pool.
VOID ControllerContextFree(CARD_BRIDGE_CONTEXT *Context);
