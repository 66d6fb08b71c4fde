// Entry point and driver binding: Supported accepts the card-reader
// controller by its IDs; Start programs it once; Stop releases it.
#include "CardBridge.h"
#include "S3Queue.h"
#include "efi/protocol/OemDataStore.h"
#include "lib/SupportLib.h"

EFI_DRIVER_BINDING_PROTOCOL gCardBridgeDriverBinding = {
    .Supported = CardBridgeSupported,
    .Start = CardBridgeStart,
    .Stop = CardBridgeStop,
    .Version = 1,
    .ImageHandle = NULL,
    .DriverBindingHandle = NULL,
};

static VOID *mDxeServices = NULL;  // recorded at entry, not used further

// Driver-wide, unlike the per-controller context: the flush event and the
// queue serve every controller this driver starts:
// the event is created by the first Start and closed by the Stop that leaves
// no controller started and no record waiting.
static EFI_EVENT mFlushEvent = NULL;
static UINTN mStartedControllers = 0;

EFI_STATUS EFIAPI CardBridgeEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_STATUS Status = LibInitialize(ImageHandle, SystemTable);
  if (EFI_ERROR(Status)) return Status;  // no boot services to install with
  LibFindConfigurationTable(&gEfiDxeServicesTableGuid, &mDxeServices);

  // Emptied once per image, not per Start, so that records of a controller
  // started earlier are still flushed (and freed) when a second one starts.
  LibListInit(&gS3Queue);

  gCardBridgeDriverBinding.ImageHandle = ImageHandle;
  gCardBridgeDriverBinding.DriverBindingHandle = ImageHandle;
  return gBS->InstallProtocolInterface(&gCardBridgeDriverBinding.DriverBindingHandle, &gEfiDriverBindingProtocolGuid,
                                       EFI_NATIVE_INTERFACE, &gCardBridgeDriverBinding);
}

// The first 64 bytes of a configuration header; the IDs are all Supported needs.
struct PCI_HEADER_START {
  UINT16 VendorId;
  UINT16 DeviceId;
  UINT16 Command;
  UINT16 Status;
  UINT8 RevisionId;
  UINT8 Rest[55];
};
static_assert(offsetof(PCI_HEADER_START, RevisionId) == 8);
static_assert(sizeof(PCI_HEADER_START) == 64);

EFI_STATUS EFIAPI CardBridgeSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                      EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  (void)RemainingDevicePath;
  EFI_PCI_IO_PROTOCOL *PciIo = NULL;
  EFI_STATUS Status = gBS->OpenProtocol(ControllerHandle, &gEfiPciIoProtocolGuid, (VOID **)&PciIo,
                                        This->DriverBindingHandle, ControllerHandle, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) return Status;

  PCI_HEADER_START Header;
  Status = PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, 0, sizeof Header, &Header);
  gBS->CloseProtocol(ControllerHandle, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, ControllerHandle);
  if (EFI_ERROR(Status)) return EFI_UNSUPPORTED;

  if (Header.VendorId != gCardReaderConfig.VendorId || Header.DeviceId != gCardReaderConfig.DeviceId) {
    return EFI_UNSUPPORTED;
  }
  if (gCardReaderConfig.RevisionId != CARD_READER_ANY_REVISION && Header.RevisionId != gCardReaderConfig.RevisionId) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

// The steps after the controller's location is known: the hooks and the
// programming, all aimed at the controller Context describes. Returns the
// status of the flush event's creation, the one step whose failure fails Start.
static EFI_STATUS ProgramController(CONST CARD_BRIDGE_CONTEXT *Context) {
  UINTN Bus = Context->Bus;
  UINTN Device = Context->Device;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeIo = Context->RootBridgeIo;
  if (gCardReaderConfig.EarlyHook != NULL) gCardReaderConfig.EarlyHook(Bus, RootBridgeIo);

  OEM_DATA_STORE_PROTOCOL *Store = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gOemDataStoreProtocolGuid, NULL, (VOID **)&Store))) Store = NULL;
  UINT8 Enable = CardReaderReadEnableSetting(Store);

  EFI_STATUS Status = EFI_SUCCESS;
  if (mFlushEvent == NULL) {
    Status =
        gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, S3FlushQueue, NULL, &gS3FlushEventGroupGuid, &mFlushEvent);
    if (EFI_ERROR(Status)) mFlushEvent = NULL;
  }

  if (Enable == 0) {
    CardReaderDisable(Context);
  } else {
    if (gCardReaderConfig.EnableHook != NULL) gCardReaderConfig.EnableHook(Bus, RootBridgeIo);
    CARD_READER_REGISTER *Table = NULL;
    UINTN Count = 0;
    gCardReaderConfig.GetRegisterTable(&Table, &Count);
    FillSubsystemIds(Table, Count);
    ApplyRegisterTable(Bus, Device, Table, Count, RootBridgeIo);
    if ((Enable & 0x04) != 0) ProgramIeee1394Guid(Bus, Device, gCardReaderConfig.Ieee1394Function, RootBridgeIo);
  }

  if (gCardReaderConfig.FinalHook != NULL) gCardReaderConfig.FinalHook(Bus, Device, RootBridgeIo, Context->Policy);
  return Status;
}

EFI_STATUS EFIAPI CardBridgeStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                  EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  (void)RemainingDevicePath;
  S3LocateBootScript(This->ImageHandle, gST);

  // No policy: treated as Flags 0 and DeviceBitSelect 0 by its readers.
  CARD_READER_POLICY_PROTOCOL *Policy = NULL;
  if (EFI_ERROR(gBS->LocateProtocol(&gCardReaderPolicyProtocolGuid, NULL, (VOID **)&Policy))) Policy = NULL;

  // Every access goes through the first root bridge; without one nothing can
  // be programmed, so the controller is refused before it is opened.
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *RootBridgeIo = NULL;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiPciRootBridgeIoProtocolGuid, NULL, (VOID **)&RootBridgeIo);
  if (EFI_ERROR(Status)) return Status;
  if (RootBridgeIo == NULL) return EFI_NOT_FOUND;

  EFI_PCI_IO_PROTOCOL *PciIo = NULL;
  Status = gBS->OpenProtocol(ControllerHandle, &gEfiPciIoProtocolGuid, (VOID **)&PciIo, This->DriverBindingHandle,
                             ControllerHandle, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) return Status;

  // The controller must be reachable through that root bridge with a valid
  // address; otherwise the writes would land on another device.
  UINTN Segment = 0, Bus = 0, Device = 0, Function = 0;
  Status = PciIo->GetLocation(PciIo, &Segment, &Bus, &Device, &Function);
  if (EFI_ERROR(Status) || Segment != RootBridgeIo->SegmentNumber || Bus > 0xFF || Device > 0x1F) {
    gBS->CloseProtocol(ControllerHandle, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, ControllerHandle);
    return EFI_UNSUPPORTED;
  }

  // Nothing is programmed for a controller whose context cannot be kept:
  // Stop could not find it again.
  CARD_BRIDGE_CONTEXT *Context = ControllerContextAllocate();
  if (Context == NULL) {
    gBS->CloseProtocol(ControllerHandle, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, ControllerHandle);
    return EFI_OUT_OF_RESOURCES;
  }
  Context->ControllerHandle = ControllerHandle;
  Context->PciIo = PciIo;
  Context->RootBridgeIo = RootBridgeIo;
  Context->Bus = Bus;
  Context->Device = Device;
  Context->Policy = Policy;

  Status = ProgramController(Context);
  // A failed Start is never stopped: release the controller now. The
  // programming stays in effect; the queued records stay and go out with
  // the event a later Start creates.
  if (!EFI_ERROR(Status)) Status = ControllerContextInstall(Context);
  if (EFI_ERROR(Status)) {
    ControllerContextFree(Context);
    gBS->CloseProtocol(ControllerHandle, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, ControllerHandle);
    return Status;
  }
  mStartedControllers++;
  return Status;
}

// Only a controller this driver started (its context found on the handle) is
// stopped; its context is removed from the handle before it is freed.
EFI_STATUS EFIAPI CardBridgeStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE ControllerHandle, UINTN NumberOfChildren,
                                 EFI_HANDLE *ChildHandleBuffer) {
  (void)NumberOfChildren;
  (void)ChildHandleBuffer;
  CARD_BRIDGE_CONTEXT *Context = ControllerContextFind(ControllerHandle, This->DriverBindingHandle);
  if (Context == NULL) return EFI_UNSUPPORTED;
  EFI_STATUS Status = ControllerContextUninstall(Context);
  if (EFI_ERROR(Status)) return Status;  // still started: the handle keeps its context

  gBS->CloseProtocol(ControllerHandle, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, ControllerHandle);
  ControllerContextFree(Context);
  if (mStartedControllers > 0) mStartedControllers--;

  // The programming stays in effect after Stop, so records still waiting keep
  // the event open: they reach the resume script at the next flush.
  if (mStartedControllers == 0 && mFlushEvent != NULL && LibListIsEmpty(&gS3Queue)) {
    gBS->CloseEvent(mFlushEvent);
    mFlushEvent = NULL;
  }
  return EFI_SUCCESS;
}
