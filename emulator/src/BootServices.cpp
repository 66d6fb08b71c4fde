// EFIAPI thunks of the boot-services table. Each starts by attributing the call
// to the image whose code made it (its return address), then hands over to the
// platform's implementation. The two group services are in ProtocolGroups.cpp.
#include "ServiceEntry.h"

namespace emu {

// These two are declared outside the unnamed namespace because their definitions are in another
// source file. Declared inside it, they would be different functions, local to this file, and
// fillBootServices could not link to the real ones.
EFI_STATUS EFIAPI BsInstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...);
EFI_STATUS EFIAPI BsUninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...);

namespace {
EFI_TPL EFIAPI BsRaiseTpl(EFI_TPL NewTpl) {
  // The entry macro has to come first and has to be expanded in the thunk itself: it supplies `e`,
  // through which the body reaches the platform, and the return address that identifies the caller
  // is that of this frame. Moved into a helper function, it would see an address inside the thunk
  // instead.
  ENTER;
  return e.impl.raiseTpl(NewTpl);
}

VOID EFIAPI BsRestoreTpl(EFI_TPL OldTpl) {
  ENTER;
  e.impl.restoreTpl(OldTpl);
}

EFI_STATUS EFIAPI BsAllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                                  EFI_PHYSICAL_ADDRESS *Memory) {
  // This form of the entry macro also takes the highest TPL for the service and the name to report
  // it under. Most services here use TPL_NOTIFY; those that load, start or unload images or
  // connect controllers use TPL_CALLBACK, and WaitForEvent and ExitBootServices use
  // TPL_APPLICATION.
  ENTER_AT_MOST(TPL_NOTIFY, "AllocatePages");
  return e.impl.allocatePages(Type, MemoryType, Pages, Memory);
}

EFI_STATUS EFIAPI BsFreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages) {
  ENTER_AT_MOST(TPL_NOTIFY, "FreePages");
  return e.impl.freePages(Memory, Pages);
}

EFI_STATUS EFIAPI BsGetMemoryMap(UINTN *, EFI_MEMORY_DESCRIPTOR *, UINTN *, UINTN *, UINT32 *) {
  ENTER;
  // None of the outputs is written, not even the map size, so a caller that probes for the size
  // learns nothing but the status.
  return unsupportedService(e.impl, "GetMemoryMap");
}

EFI_STATUS EFIAPI BsAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  ENTER_AT_MOST(TPL_NOTIFY, "AllocatePool");
  return e.impl.allocatePool(PoolType, Size, Buffer);
}

EFI_STATUS EFIAPI BsFreePool(VOID *Buffer) {
  ENTER_AT_MOST(TPL_NOTIFY, "FreePool");
  return e.impl.freePool(Buffer);
}

EFI_STATUS EFIAPI BsCreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                EFI_EVENT *Event) {
  ENTER_AT_MOST(TPL_NOTIFY, "CreateEvent");
  // The null argument is the event group. Both creation services share one implementation and
  // differ only in whether a group can be given.
  return e.impl.createEvent(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
}

EFI_STATUS EFIAPI BsCreateEventEx(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                  CONST VOID *NotifyContext, CONST EFI_GUID *EventGroup, EFI_EVENT *Event) {
  ENTER_AT_MOST(TPL_NOTIFY, "CreateEventEx");
  return e.impl.createEvent(Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event);
}

EFI_STATUS EFIAPI BsSetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  ENTER;
  return e.impl.setTimer(Event, Type, TriggerTime);
}

EFI_STATUS EFIAPI BsWaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index) {
  // Waiting is limited to the lowest level because a raised TPL holds back the notify functions at
  // or below it, which may be the very ones that would end the wait.
  ENTER_AT_MOST(TPL_APPLICATION, "WaitForEvent");
  return e.impl.waitForEvent(NumberOfEvents, Event, Index);
}

EFI_STATUS EFIAPI BsSignalEvent(EFI_EVENT Event) {
  ENTER;
  return e.impl.signal(Event);
}

EFI_STATUS EFIAPI BsCloseEvent(EFI_EVENT Event) {
  ENTER_AT_MOST(TPL_NOTIFY, "CloseEvent");
  return e.impl.closeEvent(Event);
}

EFI_STATUS EFIAPI BsCheckEvent(EFI_EVENT Event) {
  ENTER;
  return e.impl.checkEvent(Event);
}

EFI_STATUS EFIAPI BsInstallProtocolInterface(EFI_HANDLE *Handle, CONST EFI_GUID *Protocol,
                                             EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
  ENTER_AT_MOST(TPL_NOTIFY, "InstallProtocolInterface");
  // The GUID is dereferenced from here on, so the null test has to stay ahead of the fault check.
  // This path emits its own trace event because it returns before install is reached.
  if (Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE) {
    e.impl.emit("protocol.install", "invalid arguments -> EFI_INVALID_PARAMETER",
                {{"guid", Protocol}, {"status", statusName(EFI_INVALID_PARAMETER)}});
    return EFI_INVALID_PARAMETER;
  }
  // A planned fault ends the call before install, leaving the handle database and *Handle as they
  // were. The description is passed as a lambda, so the GUID text is built only if the fault code
  // asks for it.
  if (auto f =
          e.impl.faults.onInstallProtocol(*Protocol, [&] { return "InstallProtocolInterface " + guidText(*Protocol); }))
    return *f;
  return e.impl.install(Handle, *Protocol, Interface, true);
}

EFI_STATUS EFIAPI BsReinstallProtocolInterface(EFI_HANDLE Handle, CONST EFI_GUID *Protocol, VOID *OldInterface,
                                               VOID *NewInterface) {
  ENTER_AT_MOST(TPL_NOTIFY, "ReinstallProtocolInterface");
  // The implementation is given the GUID by dereferencing, so a null pointer has to be turned away
  // here. The uninstall thunk below does the same.
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  return e.impl.reinstall(Handle, *Protocol, OldInterface, NewInterface);
}

EFI_STATUS EFIAPI BsUninstallProtocolInterface(EFI_HANDLE Handle, CONST EFI_GUID *Protocol, VOID *Interface) {
  ENTER_AT_MOST(TPL_NOTIFY, "UninstallProtocolInterface");
  if (Protocol == nullptr) return EFI_INVALID_PARAMETER;
  return e.impl.uninstall(Handle, *Protocol, Interface);
}

EFI_STATUS EFIAPI BsHandleProtocol(EFI_HANDLE Handle, CONST EFI_GUID *Protocol, VOID **Interface) {
  ENTER_AT_MOST(TPL_NOTIFY, "HandleProtocol");
  // Here the GUID goes on as a pointer, null included, so this thunk makes no check of its own.
  return e.impl.handleProtocol(Handle, Protocol, Interface);
}

EFI_STATUS EFIAPI BsRegisterProtocolNotify(CONST EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  ENTER_AT_MOST(TPL_NOTIFY, "RegisterProtocolNotify");
  return e.impl.registerProtocolNotify(Protocol, Event, Registration);
}

const char *searchName(EFI_LOCATE_SEARCH_TYPE t) {
  // The value comes from the calling image and may be outside the enumeration. There is no default
  // case, so such a value falls through to "invalid", and a compiler can still warn when an
  // enumerator is left out.
  switch (t) {
    case AllHandles: return "AllHandles";
    case ByRegisterNotify: return "ByRegisterNotify";
    case ByProtocol: return "ByProtocol";
  }
  return "invalid";
}

// Shared by both handle searches. The GUID is used only for ByProtocol; in the other searches the
// caller's pointer has no meaning and must not be dereferenced. The count is the number of handles
// found, not the number delivered, so it can be above zero next to an error status.
void traceLocateHandle(PlatformImpl &impl, const char *service, EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid,
                       size_t count, EFI_STATUS st) {
  impl.emit("protocol.locate-handle",
            std::string(service) + " " + searchName(type) + (guid && type == ByProtocol ? " " + guidText(*guid) : "") +
                " -> " + statusName(st) + " (" + std::to_string(count) + " handles)",
            {{"service", service},
             {"searchType", searchName(type)},
             {"guid", type == ByProtocol ? guid : nullptr},
             {"count", count},
             {"status", statusName(st)}});
}

EFI_STATUS EFIAPI BsLocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, CONST EFI_GUID *Protocol, VOID *SearchKey,
                                 UINTN *BufferSize, EFI_HANDLE *Buffer) {
  ENTER_AT_MOST(TPL_NOTIFY, "LocateHandle");
  std::vector<EFI_HANDLE> found;
  EFI_STATUS st;
  // A null Buffer is accepted as long as the size is 0, which is how callers ask for the size they
  // need.
  if (BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    st = EFI_INVALID_PARAMETER;
  } else {
    st = e.impl.locateHandle(SearchType, Protocol, SearchKey, found);
    if (st == EFI_SUCCESS) {
      // The size is in bytes and is written back on success and on a short buffer alike. Three
      // 8-byte handles need 24: a caller passing 16 gets EFI_BUFFER_TOO_SMALL with *BufferSize set
      // to 24 and nothing copied, and a second call with 24 succeeds.
      UINTN need = found.size() * sizeof(EFI_HANDLE);
      if (*BufferSize < need) {
        st = EFI_BUFFER_TOO_SMALL;
      } else {
        std::memcpy(Buffer, found.data(), need);
      }
      *BufferSize = need;
    }
  }
  // All outcomes meet here, so a call with rejected arguments is traced as well, with a count of
  // 0.
  traceLocateHandle(e.impl, "LocateHandle", SearchType, Protocol, found.size(), st);
  return st;
}

EFI_STATUS EFIAPI BsLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, CONST EFI_GUID *Protocol, VOID *SearchKey,
                                       UINTN *NoHandles, EFI_HANDLE **Buffer) {
  ENTER_AT_MOST(TPL_NOTIFY, "LocateHandleBuffer");
  std::vector<EFI_HANDLE> found;
  EFI_STATUS st;
  if (NoHandles == nullptr || Buffer == nullptr) {
    st = EFI_INVALID_PARAMETER;
  } else {
    *NoHandles = 0;
    *Buffer = nullptr;
    // Both outputs were cleared just before the search, so a caller that ignores a failure finds
    // no handles and a null buffer rather than stale values.
    st = e.impl.locateHandle(SearchType, Protocol, SearchKey, found);
    if (st == EFI_SUCCESS) {
      // Pool the caller owns and frees.
      auto *buf = static_cast<EFI_HANDLE *>(e.impl.poolFor(found.size() * sizeof(EFI_HANDLE)));
      // When the pool runs out, the outputs keep their zero and null, though the trace still gives
      // the number of handles found.
      if (buf == nullptr) {
        st = EFI_OUT_OF_RESOURCES;
      } else {
        std::memcpy(buf, found.data(), found.size() * sizeof(EFI_HANDLE));
        *Buffer = buf;
        *NoHandles = found.size();
      }
    }
  }
  traceLocateHandle(e.impl, "LocateHandleBuffer", SearchType, Protocol, found.size(), st);
  return st;
}

EFI_STATUS EFIAPI BsLocateDevicePath(CONST EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                     EFI_HANDLE *Device) {
  ENTER_AT_MOST(TPL_NOTIFY, "LocateDevicePath");
  EFI_STATUS st = e.impl.locateDevicePath(Protocol, DevicePath, Device);
  // *Device is read only after success; on failure the pointer may be null or its target unset, so
  // the trace carries a null handle instead.
  e.impl.emit("protocol.locate-device-path",
              (Protocol ? guidText(*Protocol) : std::string("(null GUID)")) + " -> " + statusName(st),
              {{"guid", Protocol},
               {"handle", st == EFI_SUCCESS ? nlohmann::json(e.p.handleId(*Device)) : nlohmann::json()},
               {"status", statusName(st)}});
  return st;
}

EFI_STATUS EFIAPI BsInstallConfigurationTable(CONST EFI_GUID *Guid, VOID *Table) {
  ENTER_AT_MOST(TPL_NOTIFY, "InstallConfigurationTable");
  return e.impl.installConfigTable(Guid, Table);
}

EFI_STATUS EFIAPI BsLoadImage(BOOLEAN, EFI_HANDLE ParentImageHandle, EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                              VOID *SourceBuffer, UINTN, EFI_HANDLE *ImageHandle) {
  ENTER_AT_MOST(TPL_CALLBACK, "LoadImage");
  // The parent has to be the handle of a known image, and at least one source has to be given. The
  // unnamed parameters, the boot policy and the source size, have no effect.
  if (ImageHandle == nullptr || e.impl.imageOf(ParentImageHandle) == nullptr ||
      (DevicePath == nullptr && SourceBuffer == nullptr)) {
    e.impl.emit("image.load", "LoadImage: invalid arguments -> EFI_INVALID_PARAMETER",
                {{"name", nullptr}, {"instance", nullptr}, {"status", statusName(EFI_INVALID_PARAMETER)}});
    return EFI_INVALID_PARAMETER;
  }
  // A memory buffer decides the outcome even when a device path is given too: the call is reported
  // as unsupported and the path is not tried.
  if (SourceBuffer != nullptr) return unsupportedService(e.impl, "LoadImage from a memory buffer");
  EFI_HANDLE h = e.p.loadImageFromDevicePath(DevicePath, {});
  // The loader signals failure only by a null handle, so the caller sees EFI_NOT_FOUND whatever
  // the cause was.
  if (h == nullptr) return EFI_NOT_FOUND;
  // The loader is not told the parent, so it is filled in afterwards. This happens before the
  // handle reaches the caller, so the link is in place by the time the caller can start the image.
  if (auto *li = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(e.p.handleProtocol(h, gEfiLoadedImageProtocolGuid)))
    li->ParentHandle = ParentImageHandle;
  *ImageHandle = h;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BsStartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData) {
  ENTER_AT_MOST(TPL_CALLBACK, "StartImage");
  // Exit data could come only from Exit, which is unsupported here, so both optional outputs are
  // settled as empty before the image runs.
  if (ExitDataSize != nullptr) *ExitDataSize = 0;
  if (ExitData != nullptr) *ExitData = nullptr;
  return e.impl.startImage(ImageHandle);
}

EFI_STATUS EFIAPI BsExit(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16 *) {
  ENTER;
  // Unlike a real Exit, this comes back to the calling image with a status, and the image carries
  // on after its call.
  return unsupportedService(e.impl, "Exit");
}

EFI_STATUS EFIAPI BsUnloadImage(EFI_HANDLE) {
  ENTER_AT_MOST(TPL_CALLBACK, "UnloadImage");
  return unsupportedService(e.impl, "UnloadImage");
}

EFI_STATUS EFIAPI BsExitBootServices(EFI_HANDLE, UINTN) {
  ENTER_AT_MOST(TPL_APPLICATION, "ExitBootServices");
  return unsupportedService(e.impl, "ExitBootServices");
}

EFI_STATUS EFIAPI BsGetNextMonotonicCount(UINT64 *Count) {
  ENTER;
  // The counter belongs to the process and not to one platform, so a second platform continues the
  // sequence instead of starting again at 1. The null test precedes the increment, so a rejected
  // call uses up no number.
  static uint64_t counter = 0;
  if (Count == nullptr) return EFI_INVALID_PARAMETER;
  *Count = ++counter;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BsStall(UINTN Microseconds) {
  ENTER;
  // Emitted before the clock moves, so the stall comes ahead of whatever the advance itself adds
  // to the trace.
  e.impl.emit("stall", std::to_string(Microseconds) + " us", {{"microseconds", Microseconds}});
  // The clock takes 10 units per microsecond, that is 100 ns each: a stall of 50 advances it by
  // 500. No real time is spent waiting.
  e.impl.advance(Microseconds * 10);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BsSetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN, CHAR16 *) {
  ENTER;
  // The request is only traced. No timer is armed, so a timeout set here does not expire.
  e.impl.emit("watchdog.set", std::to_string(Timeout) + " s code " + hex(WatchdogCode),
              {{"timeout", Timeout}, {"code", WatchdogCode}});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BsConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                      EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive) {
  ENTER_AT_MOST(TPL_CALLBACK, "ConnectController");
  // BOOLEAN is a byte in which any nonzero value counts as true; the comparison turns it into a
  // proper bool.
  return e.impl.connectController(ControllerHandle, DriverImageHandle, RemainingDevicePath, Recursive != 0);
}

EFI_STATUS EFIAPI BsDisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle,
                                         EFI_HANDLE ChildHandle) {
  ENTER_AT_MOST(TPL_CALLBACK, "DisconnectController");
  return e.impl.disconnectController(ControllerHandle, DriverImageHandle, ChildHandle);
}

EFI_STATUS EFIAPI BsOpenProtocol(EFI_HANDLE Handle, CONST EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE AgentHandle,
                                 EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  ENTER_AT_MOST(TPL_NOTIFY, "OpenProtocol");
  return e.impl.openProtocol(Handle, Protocol, Interface, AgentHandle, ControllerHandle, Attributes);
}

EFI_STATUS EFIAPI BsCloseProtocol(EFI_HANDLE Handle, CONST EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                  EFI_HANDLE ControllerHandle) {
  ENTER_AT_MOST(TPL_NOTIFY, "CloseProtocol");
  return e.impl.closeProtocol(Handle, Protocol, AgentHandle, ControllerHandle);
}

EFI_STATUS EFIAPI BsOpenProtocolInformation(EFI_HANDLE Handle, CONST EFI_GUID *Protocol,
                                            EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer, UINTN *EntryCount) {
  ENTER_AT_MOST(TPL_NOTIFY, "OpenProtocolInformation");
  if (Protocol == nullptr || EntryBuffer == nullptr || EntryCount == nullptr) return EFI_INVALID_PARAMETER;
  // The caller's raw handle is translated first, and the search then looks for this GUID on that
  // handle alone.
  auto *entry = e.impl.findProtocol(e.impl.toHandle(Handle), *Protocol);
  if (entry == nullptr) return EFI_NOT_FOUND;
  // The open records are first gathered in the layout the caller expects, then copied into pool
  // that the caller owns and frees. The outputs are written last, so an error return leaves them
  // untouched.
  std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> info;
  for (auto &o : entry->opens)
    info.push_back(
        {.AgentHandle = o.agent, .ControllerHandle = o.controller, .Attributes = o.attributes, .OpenCount = o.count});
  auto *buf = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(
      e.impl.poolFor(info.size() * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY)));
  if (buf == nullptr) return EFI_OUT_OF_RESOURCES;
  // A protocol nobody has opened still succeeds, with a count of 0. The copy is skipped then
  // because an empty vector may have a null data pointer, which memcpy must not be given.
  if (!info.empty()) std::memcpy(buf, info.data(), info.size() * sizeof info[0]);
  *EntryBuffer = buf;
  *EntryCount = info.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BsProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount) {
  ENTER_AT_MOST(TPL_NOTIFY, "ProtocolsPerHandle");
  HandleObj *h = e.impl.toHandle(Handle);
  // A handle that does not translate counts as a bad argument here, not as a missing protocol.
  if (h == nullptr || ProtocolBuffer == nullptr || ProtocolBufferCount == nullptr) return EFI_INVALID_PARAMETER;
  auto *buf = static_cast<EFI_GUID **>(e.impl.poolFor(h->protocols.size() * sizeof(EFI_GUID *)));
  if (buf == nullptr) return EFI_OUT_OF_RESOURCES;
  // The array is the caller's to free, but its elements point at the GUIDs inside the handle's own
  // entries. They must not be freed, and they hold only while those entries exist.
  for (size_t i = 0; i < h->protocols.size(); ++i) buf[i] = &h->protocols[i]->guid;
  *ProtocolBuffer = buf;
  *ProtocolBufferCount = h->protocols.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI BsLocateProtocol(CONST EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  ENTER_AT_MOST(TPL_NOTIFY, "LocateProtocol");
  return e.impl.locateProtocol(Protocol, Registration, Interface);
}

EFI_STATUS EFIAPI BsCalculateCrc32(VOID *Data, UINTN DataSize, UINT32 *Crc32) {
  ENTER;
  // An empty range is an error and not a CRC of 0, and *Crc32 is left alone.
  if (Data == nullptr || DataSize == 0 || Crc32 == nullptr) return EFI_INVALID_PARAMETER;
  *Crc32 = crc32Of(Data, DataSize);
  return EFI_SUCCESS;
}

VOID EFIAPI BsCopyMem(VOID *Destination, CONST VOID *Source, UINTN Length) {
  // Source and destination may overlap, which is why this is memmove and not memcpy. There is no
  // entry macro, so copies are neither attributed to an image nor held to a TPL. The length test
  // lets a zero-length call pass null pointers.
  if (Length != 0 && Destination != Source) std::memmove(Destination, Source, Length);
}

VOID EFIAPI BsSetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
  // The service takes the size before the value, while memset takes them the other way round.
  if (Size != 0) std::memset(Buffer, Value, Size);
}
}  // namespace

// Having no parameters, it ignores whatever the caller passes, and it cannot tell which service
// was wanted, so the reported name is a general one.
EFI_STATUS EFIAPI UnsupportedService() {
  ENTER;
  return unsupportedService(e.impl, "DXE service");
}

// Only the service pointers are written and the table header is left alone. A header CRC32 covers
// these pointers, so it has to be computed after this call and again after any slot changes.
void fillBootServices(EFI_BOOT_SERVICES &bs) {
  bs.RaiseTPL = BsRaiseTpl;
  bs.RestoreTPL = BsRestoreTpl;
  bs.AllocatePages = BsAllocatePages;
  bs.FreePages = BsFreePages;
  bs.GetMemoryMap = BsGetMemoryMap;
  bs.AllocatePool = BsAllocatePool;
  bs.FreePool = BsFreePool;
  bs.CreateEvent = BsCreateEvent;
  bs.SetTimer = BsSetTimer;
  bs.WaitForEvent = BsWaitForEvent;
  bs.SignalEvent = BsSignalEvent;
  bs.CloseEvent = BsCloseEvent;
  bs.CheckEvent = BsCheckEvent;
  bs.InstallProtocolInterface = BsInstallProtocolInterface;
  bs.ReinstallProtocolInterface = BsReinstallProtocolInterface;
  bs.UninstallProtocolInterface = BsUninstallProtocolInterface;
  bs.HandleProtocol = BsHandleProtocol;
  // This slot holds its place in the table layout: images reach services by fixed offset, so it
  // has to exist even though nothing is called through it.
  bs.Reserved = nullptr;
  bs.RegisterProtocolNotify = BsRegisterProtocolNotify;
  bs.LocateHandle = BsLocateHandle;
  bs.LocateDevicePath = BsLocateDevicePath;
  bs.InstallConfigurationTable = BsInstallConfigurationTable;
  bs.LoadImage = BsLoadImage;
  bs.StartImage = BsStartImage;
  bs.Exit = BsExit;
  bs.UnloadImage = BsUnloadImage;
  bs.ExitBootServices = BsExitBootServices;
  bs.GetNextMonotonicCount = BsGetNextMonotonicCount;
  bs.Stall = BsStall;
  bs.SetWatchdogTimer = BsSetWatchdogTimer;
  bs.ConnectController = BsConnectController;
  bs.DisconnectController = BsDisconnectController;
  bs.OpenProtocol = BsOpenProtocol;
  bs.CloseProtocol = BsCloseProtocol;
  bs.OpenProtocolInformation = BsOpenProtocolInformation;
  bs.ProtocolsPerHandle = BsProtocolsPerHandle;
  bs.LocateHandleBuffer = BsLocateHandleBuffer;
  bs.LocateProtocol = BsLocateProtocol;
  bs.InstallMultipleProtocolInterfaces = BsInstallMultipleProtocolInterfaces;
  bs.UninstallMultipleProtocolInterfaces = BsUninstallMultipleProtocolInterfaces;
  bs.CalculateCrc32 = BsCalculateCrc32;
  bs.CopyMem = BsCopyMem;
  bs.SetMem = BsSetMem;
  bs.CreateEventEx = BsCreateEventEx;
}

}  // namespace emu
