// Event helpers: protocol-installation notification and the ReadyToBoot and
// LegacyBoot event groups.
#include "lib/SupportLib.h"

// Creates events through gBS, so LibInitialize must have succeeded before any of the creating
// functions runs. The two boot-event functions differ only in the group GUID they hand to
// CreateGroupEvent, which puts this do-nothing handler in place of a null one.
VOID EFIAPI LibEmptyNotify(EFI_EVENT Event, VOID *Context) {
  (void)Event;
  (void)Context;
}

// The event is not signalled here, so interfaces installed before the
// registration are not reported by it.
EFI_STATUS LibRegisterProtocolNotify(CONST EFI_GUID *ProtocolGuid, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                     EFI_EVENT *Event, VOID **Registration) {
  // The event has to exist first, since the registration below takes its handle; the handler will
  // run at TPL_CALLBACK.
  EFI_STATUS Status = gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyFunction, NotifyContext, Event);
  if (EFI_ERROR(Status)) return Status;
  return gBS->RegisterProtocolNotify(ProtocolGuid, *Event, Registration);
}

static EFI_STATUS CreateGroupEvent(CONST EFI_GUID *Group, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                   VOID *NotifyContext, EFI_EVENT *Event) {
  // CreateEventEx rejects an EVT_NOTIFY_SIGNAL event without a notify function, hence the
  // substitute for callers that pass null.
  return gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, NotifyTpl, NotifyFunction != NULL ? NotifyFunction : LibEmptyNotify,
                            NotifyContext, Group, Event);
}

EFI_STATUS LibCreateReadyToBootEvent(EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                     EFI_EVENT *Event) {
  return CreateGroupEvent(&gEfiEventReadyToBootGuid, NotifyTpl, NotifyFunction, NotifyContext, Event);
}

EFI_STATUS LibCreateLegacyBootEvent(EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, VOID *NotifyContext,
                                    EFI_EVENT *Event) {
  return CreateGroupEvent(&gEfiEventLegacyBootGuid, NotifyTpl, NotifyFunction, NotifyContext, Event);
}
