// The protocol database and the event list of a boot are made of objects the
// boot before gave back: a boot must still find them as new ones, whatever
// the boot before left (protocols on handles, opens, closed, signalled and
// armed events, notification registrations).
#include <utility>
#include <vector>

#include "PlatformTest.h"

namespace {

constexpr EFI_GUID kProtocol = {0x5E1F0A11, 0x2B3C, 0x4D5E, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8}};
constexpr EFI_GUID kOther = {0x5E1F0A11, 0x2B3C, 0x4D5E, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF9}};
constexpr EFI_GUID kGroup = {0x5E1F0A11, 0x2B3C, 0x4D5E, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xFA}};

int gNotified = 0;
VOID EFIAPI Count(EFI_EVENT, VOID *) { ++gNotified; }

class BootReuse : public PlatformTest {
 protected:
  EFI_BOOT_SERVICES *bs() { return platform.bootServices(); }

  // A boot that leaves everything in use: handles with protocols opened by
  // a driver and a child, a handle whose protocol was uninstalled, events
  // closed, signalled, armed as timers, in a group, and a registration.
  void leaveEverythingInUse() {
    int iface = 0;
    for (int i = 0; i < 6; ++i) {
      EFI_HANDLE h = nullptr;
      ASSERT_EQ(platform.installProtocol(&h, kProtocol, &iface), EFI_SUCCESS);
      ASSERT_EQ(platform.installProtocol(&h, kOther, &iface), EFI_SUCCESS);
      void *got = nullptr;
      EFI_HANDLE agent = platform.newHandle();
      ASSERT_EQ(platform.installProtocol(&agent, kGroup, &iface), EFI_SUCCESS);
      // Every entry opened: whichever a later boot is given, it had openers.
      for (auto [on, guid] : {std::pair{h, &kProtocol}, std::pair{h, &kOther}, std::pair{agent, &kGroup}})
        ASSERT_EQ(bs()->OpenProtocol(on, const_cast<EFI_GUID *>(guid), &got, agent, h, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
                  EFI_SUCCESS);
      if (i % 2 == 0) ASSERT_EQ(platform.uninstallProtocol(h, kOther, &iface), EFI_SUCCESS);
    }
    EFI_EVENT notify = nullptr;
    ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Count, nullptr, &notify), EFI_SUCCESS);
    void *registration = nullptr;
    ASSERT_EQ(bs()->RegisterProtocolNotify(const_cast<EFI_GUID *>(&kOther), notify, &registration), EFI_SUCCESS);
    for (int i = 0; i < 6; ++i) {
      EFI_EVENT e = nullptr;
      ASSERT_EQ(bs()->CreateEventEx(EVT_NOTIFY_SIGNAL | EVT_TIMER, TPL_NOTIFY, Count, nullptr, &kGroup, &e),
                EFI_SUCCESS);
      if (i % 3 == 0) ASSERT_EQ(bs()->SetTimer(e, TimerPeriodic, 10), EFI_SUCCESS);
      if (i % 3 == 1) ASSERT_EQ(bs()->CloseEvent(e), EFI_SUCCESS);
    }
    platform.signalGroup(kGroup);
    // A wait event stays signalled until someone checks it.
    EFI_EVENT wait = nullptr;
    ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, Count, nullptr, &wait), EFI_SUCCESS);
    ASSERT_EQ(bs()->SignalEvent(wait), EFI_SUCCESS);
  }

  // What a boot that only looks finds: the same at every boot.
  struct Seen {
    uint64_t firstHandleId;
    bool newHandleHasProtocols;
    bool protocolFound;
    size_t eventsInGroup;
    int notifiedByOneSignal;
    int notifiedByTime;
    EFI_STATUS waitChecked;
    UINTN openers;
    bool operator==(const Seen &) const = default;
  };
  Seen look() {
    Seen s{};
    EFI_HANDLE h = platform.newHandle();
    s.firstHandleId = platform.handleId(h);
    int iface = 0;
    EXPECT_EQ(platform.installProtocol(&h, kProtocol, &iface), EFI_SUCCESS);
    s.newHandleHasProtocols = platform.handleProtocol(h, kOther) != nullptr;
    s.protocolFound = platform.locateProtocol(kOther) != nullptr;
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *info = nullptr;
    EXPECT_EQ(bs()->OpenProtocolInformation(h, const_cast<EFI_GUID *>(&kProtocol), &info, &s.openers), EFI_SUCCESS);
    if (info != nullptr) bs()->FreePool(info);
    EFI_EVENT e = nullptr;
    EXPECT_EQ(bs()->CreateEventEx(EVT_NOTIFY_SIGNAL | EVT_TIMER, TPL_CALLBACK, Count, nullptr, &kOther, &e),
              EFI_SUCCESS);
    s.eventsInGroup = platform.eventsInGroup(kGroup);
    gNotified = 0;
    platform.advanceTime(1000);  // a timer left armed would fire now
    s.notifiedByTime = gNotified;
    gNotified = 0;
    EXPECT_EQ(bs()->SignalEvent(e), EFI_SUCCESS);
    s.notifiedByOneSignal = gNotified;
    EFI_EVENT wait = nullptr;
    EXPECT_EQ(bs()->CreateEvent(EVT_NOTIFY_WAIT, TPL_CALLBACK, Count, nullptr, &wait), EFI_SUCCESS);
    s.waitChecked = bs()->CheckEvent(wait);
    return s;
  }
};

TEST_F(BootReuse, ABootFindsItsHandlesAndEventsNewWhateverTheBootBeforeLeft) {
  const Seen fresh{.firstHandleId = 2,  // the firmware volume's handle is the first
                   .newHandleHasProtocols = false,
                   .protocolFound = false,
                   .eventsInGroup = 0,
                   .notifiedByOneSignal = 1,
                   .notifiedByTime = 0,
                   .waitChecked = EFI_NOT_READY,
                   .openers = 0};
  EXPECT_EQ(look(), fresh);
  for (int boot = 0; boot < 3; ++boot) {
    SCOPED_TRACE(boot);
    reboot();
    leaveEverythingInUse();
    reboot();
    Seen s = look();
    EXPECT_EQ(s.firstHandleId, fresh.firstHandleId);
    EXPECT_EQ(s.newHandleHasProtocols, fresh.newHandleHasProtocols);
    EXPECT_EQ(s.protocolFound, fresh.protocolFound);
    EXPECT_EQ(s.eventsInGroup, fresh.eventsInGroup);
    EXPECT_EQ(s.notifiedByOneSignal, fresh.notifiedByOneSignal);
    EXPECT_EQ(s.notifiedByTime, fresh.notifiedByTime);
    EXPECT_EQ(s.waitChecked, fresh.waitChecked);
    EXPECT_EQ(s.openers, fresh.openers);
  }
}

}  // namespace
