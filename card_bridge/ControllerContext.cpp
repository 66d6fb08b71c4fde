// The per-controller context and the interface that ties it to its
// controller handle.
#include "ControllerContext.h"

#include "lib/SupportLib.h"

// Container-of, checked: the interface's address minus its offset is a
// context only if that address is aligned as a context is and the signature
// is there. An interface someone else installed under the GUID may sit
// anywhere, so the alignment is checked before anything is read.
static CARD_BRIDGE_CONTEXT *ContextFromController(CARD_BRIDGE_CONTROLLER_PROTOCOL *Controller) {
  if (Controller == NULL) return NULL;
  UINTN Address = (UINTN)Controller - offsetof(CARD_BRIDGE_CONTEXT, Controller);
  if (Address % alignof(CARD_BRIDGE_CONTEXT) != 0) return NULL;
  CARD_BRIDGE_CONTEXT *Context = (CARD_BRIDGE_CONTEXT *)Address;
  return Context->Signature == CARD_BRIDGE_CONTEXT_SIGNATURE ? Context : NULL;
}

CARD_BRIDGE_CONTEXT *ControllerContextAllocate(VOID) {
  CARD_BRIDGE_CONTEXT *Context = NULL;
  if (EFI_ERROR(gBS->AllocatePool(EfiBootServicesData, sizeof *Context, (VOID **)&Context)) || Context == NULL) {
    return NULL;
  }
  Context->Signature = CARD_BRIDGE_CONTEXT_SIGNATURE;
  Context->Controller.Revision = CARD_BRIDGE_CONTROLLER_REVISION;
  Context->ControllerHandle = NULL;
  Context->PciIo = NULL;
  Context->RootBridgeIo = NULL;
  Context->Bus = 0;
  Context->Device = 0;
  Context->Policy = NULL;
  return Context;
}

EFI_STATUS ControllerContextInstall(CARD_BRIDGE_CONTEXT *Context) {
  return gBS->InstallProtocolInterface(&Context->ControllerHandle, &gCardBridgeControllerGuid, EFI_NATIVE_INTERFACE,
                                       &Context->Controller);
}

CARD_BRIDGE_CONTEXT *ControllerContextFind(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverBindingHandle) {
  CARD_BRIDGE_CONTROLLER_PROTOCOL *Controller = NULL;
  if (EFI_ERROR(gBS->OpenProtocol(ControllerHandle, &gCardBridgeControllerGuid, (VOID **)&Controller,
                                  DriverBindingHandle, ControllerHandle, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return NULL;
  }
  return ContextFromController(Controller);
}

EFI_STATUS ControllerContextUninstall(CARD_BRIDGE_CONTEXT *Context) {
  return gBS->UninstallProtocolInterface(Context->ControllerHandle, &gCardBridgeControllerGuid, &Context->Controller);
}

VOID ControllerContextFree(CARD_BRIDGE_CONTEXT *Context) {
  Context->Signature = 0;
  gBS->FreePool(Context);
}
