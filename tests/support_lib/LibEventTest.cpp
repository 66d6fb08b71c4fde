// Event helpers: the arguments they hand to CreateEvent / CreateEventEx /
// RegisterProtocolNotify and how failures pass through.
#include "FakeFirmware.h"

namespace {

constexpr EFI_GUID kProtocol = {0x0BADF00D, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

// Has no body because nothing in these tests signals an event. Its address is enough to show that
// the caller's function reached the firmware unchanged.
VOID EFIAPI Notify(EFI_EVENT, VOID *) {}

using LibEvent = LibTest;

TEST_F(LibEvent, RegisterProtocolNotifyCreatesCallbackEventThenRegisters) {
  int context = 0;
  EFI_EVENT event = nullptr;
  VOID *registration = nullptr;
  ASSERT_EQ(LibRegisterProtocolNotify(&kProtocol, Notify, &context, &event, &registration), EFI_SUCCESS);
  // An ASSERT rather than an EXPECT, so that the test ends here instead of indexing an empty
  // record on the next line.
  ASSERT_EQ(fw.createEventCalls.size(), 1u);
  const auto &c = fw.createEventCalls[0];
  EXPECT_EQ(c.type, EVT_NOTIFY_SIGNAL);
  EXPECT_EQ(c.tpl, (EFI_TPL)TPL_CALLBACK);
  EXPECT_EQ(c.function, Notify);
  EXPECT_EQ(c.context, &context);
  EXPECT_FALSE(c.hasGroup);
  EXPECT_EQ(event, fw.nextEvent);
  ASSERT_EQ(fw.registerNotifyCalls.size(), 1u);
  EXPECT_EQ(fw.registerNotifyCalls[0].protocol, kProtocol);
  // Registration has to name the event that creation just returned, or the protocol's arrival
  // would signal something the caller does not hold.
  EXPECT_EQ(fw.registerNotifyCalls[0].event, fw.nextEvent);
  EXPECT_NE(registration, nullptr);
}

TEST_F(LibEvent, RegisterProtocolNotifyPassesFailuresOn) {
  EFI_EVENT event = nullptr;
  VOID *registration = nullptr;
  // Creation still succeeds here, so the status can only come from the registration step.
  fw.registerNotifyStatus = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(LibRegisterProtocolNotify(&kProtocol, Notify, nullptr, &event, &registration), EFI_OUT_OF_RESOURCES);

  fw.registerNotifyCalls.clear();
  // Both steps are now set to fail, with different codes. Getting EFI_INVALID_PARAMETER back, not
  // EFI_OUT_OF_RESOURCES, shows that the creation failure ends the call first.
  fw.createEventStatus = EFI_INVALID_PARAMETER;
  EXPECT_EQ(LibRegisterProtocolNotify(&kProtocol, Notify, nullptr, &event, &registration), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(fw.registerNotifyCalls.empty());  // no registration without an event
}

TEST_F(LibEvent, GroupEventsUseTheirGroupAndEmptyNotifyWhenNoneGiven) {
  using Create = EFI_STATUS (*)(EFI_TPL, EFI_EVENT_NOTIFY, VOID *, EFI_EVENT *);
  struct Case {
    const char *name;
    Create create;
    EFI_GUID group;
    EFI_TPL tpl;
    // The two differ only where no function is given: LibEmptyNotify then stands in, since UEFI
    // refuses an EVT_NOTIFY_SIGNAL event without a notify function.
    EFI_EVENT_NOTIFY given, expected;
  } cases[] = {
      {"ReadyToBoot with function", LibCreateReadyToBootEvent, gEfiEventReadyToBootGuid, TPL_CALLBACK, Notify, Notify},
      {"ReadyToBoot without function", LibCreateReadyToBootEvent, gEfiEventReadyToBootGuid, 5, nullptr, LibEmptyNotify},
      {"LegacyBoot with function", LibCreateLegacyBootEvent, gEfiEventLegacyBootGuid, TPL_NOTIFY, Notify, Notify},
      {"LegacyBoot without function", LibCreateLegacyBootEvent, gEfiEventLegacyBootGuid, TPL_CALLBACK, nullptr,
       LibEmptyNotify},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fake firmware. Without this the second row would find two recorded calls,
    // and call 0 would be the first row's.
    fw.createEventCalls.clear();
    int context = 0;
    EFI_EVENT event = nullptr;
    ASSERT_EQ(c.create(c.tpl, c.given, &context, &event), EFI_SUCCESS);
    ASSERT_EQ(fw.createEventCalls.size(), 1u);
    const auto &call = fw.createEventCalls[0];
    EXPECT_TRUE(call.hasGroup);
    EXPECT_EQ(call.group, c.group);
    EXPECT_EQ(call.type, EVT_NOTIFY_SIGNAL);
    // The rows use three different levels, so a helper with a fixed TPL would fail at least one of
    // them.
    EXPECT_EQ(call.tpl, c.tpl);
    EXPECT_EQ(call.function, c.expected);
    EXPECT_EQ(call.context, &context);
    EXPECT_EQ(event, fw.nextEvent);
  }
}

TEST_F(LibEvent, GroupEventFailureIsReturned) {
  fw.createEventStatus = EFI_OUT_OF_RESOURCES;
  EFI_EVENT event = nullptr;
  EXPECT_EQ(LibCreateReadyToBootEvent(TPL_CALLBACK, Notify, nullptr, &event), EFI_OUT_OF_RESOURCES);
}

}  // namespace
