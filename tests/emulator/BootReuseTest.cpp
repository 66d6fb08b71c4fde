// The protocol database and the event list of a boot are made of objects the
// boot before gave back, and the pool's block map, the variable store, the
// fault points' registry and the configuration table of the storage it left:
// a boot must still find them as new ones, whatever the boot before left
// (protocols on handles, opens, closed, signalled and armed events,
// notification registrations, pool and pages live and freed, variables,
// a fault point, configuration tables).
#include <optional>
#include <utility>
#include <vector>

#include "PlatformTest.h"
#include "emu/FaultPoint.h"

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
    // Pool and pages at the addresses the next boot hands out first, some
    // freed (their blocks poisoned and marked freed), some left live.
    for (int i = 0; i < 8; ++i) {
      void *pool = nullptr;
      ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 24, &pool), EFI_SUCCESS);
      if (i % 2 == 0) ASSERT_EQ(bs()->FreePool(pool), EFI_SUCCESS);
      EFI_PHYSICAL_ADDRESS pages = 0;
      ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &pages), EFI_SUCCESS);
      if (i % 2 == 1) ASSERT_EQ(bs()->FreePages(pages, 1), EFI_SUCCESS);
    }
    platform.variables().set(kVolatileName, kProtocol, EFI_VARIABLE_BOOTSERVICE_ACCESS, {1, 2, 3});
    ASSERT_EQ(bs()->InstallConfigurationTable(const_cast<EFI_GUID *>(&kOther), &iface), EFI_SUCCESS);
    // A model's point enrolled and armed; it goes with its model at the end of the boot.
    point_.emplace(platform, "BootReuse.Member");
    point_->arm(emu::FaultPlan::always(EFI_DEVICE_ERROR));
  }
  void reboot() {
    point_.reset();
    PlatformTest::reboot();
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
    EFI_STATUS poolFreed;   // FreePool of the first block this boot allocates
    EFI_STATUS pagesFreed;  // FreePages of the first pages this boot allocates
    size_t violations;
    EFI_STATUS variableRead;  // the boot before's volatile variable
    UINTN configTables;
    bool pointFound;  // the boot before's model point, by name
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
    void *pool = nullptr;
    EXPECT_EQ(bs()->AllocatePool(EfiBootServicesData, 24, &pool), EFI_SUCCESS);
    EFI_PHYSICAL_ADDRESS pages = 0;
    EXPECT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &pages), EFI_SUCCESS);
    s.poolFreed = bs()->FreePool(pool);
    s.pagesFreed = bs()->FreePages(pages, 1);
    platform.checkPool();
    s.violations = platform.violations().size();
    UINTN size = 0;
    s.variableRead = platform.runtimeServices()->GetVariable(
        const_cast<CHAR16 *>(kVolatileName), const_cast<EFI_GUID *>(&kProtocol), nullptr, &size, nullptr);
    s.configTables = platform.systemTable()->NumberOfTableEntries;
    s.pointFound = platform.faults().point("BootReuse.Member") != nullptr;
    return s;
  }

  static constexpr const CHAR16 *kVolatileName = u"BootReuseVolatile";
  std::optional<emu::FaultPoint> point_;
};

TEST_F(BootReuse, ABootFindsItsHandlesAndEventsNewWhateverTheBootBeforeLeft) {
  const Seen fresh{.firstHandleId = 2,  // the firmware volume's handle is the first
                   .newHandleHasProtocols = false,
                   .protocolFound = false,
                   .eventsInGroup = 0,
                   .notifiedByOneSignal = 1,
                   .notifiedByTime = 0,
                   .waitChecked = EFI_NOT_READY,
                   .openers = 0,
                   .poolFreed = EFI_SUCCESS,
                   .pagesFreed = EFI_SUCCESS,
                   .violations = 0,
                   .variableRead = EFI_NOT_FOUND,
                   .configTables = 2,  // the DXE services table and the HOB list
                   .pointFound = false};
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
    EXPECT_EQ(s.poolFreed, fresh.poolFreed);
    EXPECT_EQ(s.pagesFreed, fresh.pagesFreed);
    EXPECT_EQ(s.violations, fresh.violations);
    EXPECT_EQ(s.variableRead, fresh.variableRead);
    EXPECT_EQ(s.configTables, fresh.configTables);
    EXPECT_EQ(s.pointFound, fresh.pointFound);
  }
}

}  // namespace
