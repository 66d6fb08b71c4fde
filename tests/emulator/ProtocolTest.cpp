// The protocol database: installation rules, look-ups, notifications,
// BY_DRIVER exclusivity, handle buffers and the driver-model connect.
#include <vector>

#include "PlatformTest.h"
#include "efi/protocol/DriverBinding.h"

namespace {

// Two test GUIDs with no real protocol behind them; they differ in the second field and the last
// byte.
constexpr EFI_GUID kFoo = {0xF00F00F0, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
constexpr EFI_GUID kBar = {0xF00F00F0, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};

// Global because CountNotify gets no pointer to the fixture: the events are created with a null
// context. The fixture's constructor resets it, so counts don't leak from one test into the next.
int gNotified = 0;
VOID EFIAPI CountNotify(EFI_EVENT, VOID *) { ++gNotified; }

class ProtocolDatabase : public PlatformTest {
 protected:
  ProtocolDatabase() { gNotified = 0; }
  EFI_BOOT_SERVICES *bs = platform.bootServices();
  // Stand in as interfaces by their addresses only; the values are not read, and the tests compare
  // pointers.
  int a = 1, b = 2, c = 3;

  // The handle is passed by value, so the service writes a newly made handle into this copy and
  // the caller gets it as the return value. With a null handle each call makes a new one; with an
  // existing handle the protocol is added to it.
  EFI_HANDLE install(const EFI_GUID &g, void *iface, EFI_HANDLE on = nullptr) {
    EXPECT_EQ(bs->InstallProtocolInterface(&on, &g, EFI_NATIVE_INTERFACE, iface), EFI_SUCCESS);
    return on;
  }
};

TEST_F(ProtocolDatabase, InstallOnNullHandleMakesANewHandleThatLookupsFind) {
  EFI_HANDLE h1 = install(kFoo, &a);
  EFI_HANDLE h2 = install(kFoo, &b);
  EXPECT_NE(h1, h2);
  void *iface = nullptr;
  EXPECT_EQ(bs->HandleProtocol(h2, &kFoo, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &b);
  EXPECT_EQ(bs->LocateProtocol(&kFoo, nullptr, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &a) << "LocateProtocol gives the first installed";
  EXPECT_EQ(bs->LocateProtocol(&kBar, nullptr, &iface), EFI_NOT_FOUND);
  // The pointer still held &a from the look-up before, so this shows that a failed LocateProtocol
  // clears its output.
  EXPECT_EQ(iface, nullptr);
  // A valid handle without the protocol gives EFI_UNSUPPORTED; a handle that no longer exists
  // gives EFI_INVALID_PARAMETER, as the uninstall test shows.
  EXPECT_EQ(bs->HandleProtocol(h1, &kBar, &iface), EFI_UNSUPPORTED);
}

TEST_F(ProtocolDatabase, ExistingHandleGainsAProtocolButNotASecondInstance) {
  EFI_HANDLE h = install(kFoo, &a);
  EXPECT_EQ(install(kBar, &b, h), h);
  // A copy, because the service takes the handle's address and could write to it; h is needed
  // unchanged afterwards.
  EFI_HANDLE same = h;
  EXPECT_EQ(bs->InstallProtocolInterface(&same, &kFoo, EFI_NATIVE_INTERFACE, &c), EFI_INVALID_PARAMETER);
  EXPECT_EQ(platform.handleProtocol(h, kFoo), &a) << "the refused install leaves the first in place";
  // Not null, yet not a handle the database knows. It must be refused rather than taken as a
  // request for a new handle.
  EFI_HANDLE bogus = reinterpret_cast<EFI_HANDLE>(&c);
  EXPECT_EQ(bs->InstallProtocolInterface(&bogus, &kFoo, EFI_NATIVE_INTERFACE, &c), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolDatabase, UninstallingTheLastProtocolRemovesTheHandle) {
  EFI_HANDLE h = install(kFoo, &a);
  // The interface pointer has to match as well as the handle and GUID; a mismatch leaves the
  // protocol installed, so the next call can still remove it.
  EXPECT_EQ(bs->UninstallProtocolInterface(h, &kFoo, &b), EFI_NOT_FOUND) << "wrong interface";
  EXPECT_EQ(bs->UninstallProtocolInterface(h, &kFoo, &a), EFI_SUCCESS);
  EXPECT_FALSE(platform.isHandle(h));
  void *iface;
  // The stale handle is now rejected as such, before any question of which protocols it carries.
  EXPECT_EQ(bs->HandleProtocol(h, &kFoo, &iface), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolDatabase, NotifyFiresForLaterInstallsAndRegistrationYieldsEachOnce) {
  install(kFoo, &a);  // before the registration: never reported
  EFI_EVENT ev;
  VOID *reg;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, nullptr, &ev), EFI_SUCCESS);
  ASSERT_EQ(bs->RegisterProtocolNotify(&kFoo, ev, &reg), EFI_SUCCESS);
  EXPECT_EQ(gNotified, 0);
  void *iface;
  // A look-up with a registration reports only what was installed since it was made, so the first
  // instance stays hidden although a plain look-up would find it.
  EXPECT_EQ(bs->LocateProtocol(&kFoo, reg, &iface), EFI_NOT_FOUND);

  install(kFoo, &b);
  // Another protocol in between must neither signal the event nor show up through the
  // registration.
  install(kBar, &a);
  install(kFoo, &c);
  // One signal for &b and one for &c. The count is read right after the installs, so the
  // notifications must have run by the time those calls returned.
  EXPECT_EQ(gNotified, 2);
  // Each successful look-up moves the registration on by one: &b, then &c, then nothing left.
  EXPECT_EQ(bs->LocateProtocol(&kFoo, reg, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &b);
  EXPECT_EQ(bs->LocateProtocol(&kFoo, reg, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &c);
  EXPECT_EQ(bs->LocateProtocol(&kFoo, reg, &iface), EFI_NOT_FOUND);
}

TEST_F(ProtocolDatabase, ReinstallSignalsNotifyAgainAndIsReportedThroughRegistration) {
  EFI_HANDLE h = install(kFoo, &a);
  EFI_EVENT ev;
  VOID *reg;
  bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, nullptr, &ev);
  bs->RegisterProtocolNotify(&kFoo, ev, &reg);
  // Swaps &a for &b on the same handle. Although no handle is added, it counts as news for the
  // event and for the registration.
  ASSERT_EQ(bs->ReinstallProtocolInterface(h, &kFoo, &a, &b), EFI_SUCCESS);
  EXPECT_EQ(gNotified, 1);
  void *iface;
  EXPECT_EQ(bs->LocateProtocol(&kFoo, reg, &iface), EFI_SUCCESS);
  EXPECT_EQ(iface, &b);
  EXPECT_EQ(bs->ReinstallProtocolInterface(h, &kFoo, &a, &c), EFI_NOT_FOUND) << "old interface is gone";
}

TEST_F(ProtocolDatabase, ClosedNotifyEventIsNoLongerSignalled) {
  EFI_EVENT ev;
  VOID *reg;
  bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, nullptr, &ev);
  bs->RegisterProtocolNotify(&kFoo, ev, &reg);
  // Closing the event also ends its registration, so neither ev nor reg may be used after this.
  bs->CloseEvent(ev);
  install(kFoo, &a);
  EXPECT_EQ(gNotified, 0);
}

// OpenProtocol BY_DRIVER: one driver at a time, as a sequence of opens and closes.
struct OpenStep {
  const char *what;
  int agent;   // 0 = agent A, 1 = agent B
  bool close;  // CloseProtocol instead of OpenProtocol
  EFI_STATUS expected;
  // Whether an open must hand over the interface; not looked at for steps that close.
  bool gotInterface;
};

TEST_F(ProtocolDatabase, ByDriverOpenIsExclusiveBetweenAgents) {
  EFI_HANDLE controller = install(kFoo, &a);
  // An agent is just a handle here, so installing any protocol on a new handle is enough to make
  // one.
  EFI_HANDLE agents[2] = {install(kBar, &b), install(kBar, &c)};
  // The order matters: each step starts from the state the earlier ones left. A has to close
  // before B can open, and B's refused close must not release A's hold.
  const OpenStep steps[] = {
      {"A opens", 0, false, EFI_SUCCESS, true},
      {"A opens again", 0, false, EFI_ALREADY_STARTED, true},
      {"B is refused", 1, false, EFI_ACCESS_DENIED, false},
      {"B closes what it never opened", 1, true, EFI_NOT_FOUND, false},
      {"A closes", 0, true, EFI_SUCCESS, false},
      {"B opens now", 1, false, EFI_SUCCESS, true},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(s.what);
    if (s.close) {
      EXPECT_EQ(bs->CloseProtocol(controller, &kFoo, agents[s.agent], controller), s.expected);
      continue;
    }
    // Starts as null in each step, so a pointer left from an earlier step can't hide that a
    // refused open gave none.
    void *iface = nullptr;
    EXPECT_EQ(bs->OpenProtocol(controller, &kFoo, &iface, agents[s.agent], controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
              s.expected);
    // A repeated open by the same agent returns EFI_ALREADY_STARTED but still hands over the
    // interface, unlike the refusal of another agent.
    EXPECT_EQ(iface, s.gotInterface ? &a : nullptr);
  }
  void *iface = nullptr;
  // B still holds the protocol BY_DRIVER from the last step, and A can read the interface all the
  // same.
  EXPECT_EQ(bs->OpenProtocol(controller, &kFoo, &iface, agents[0], nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS)
      << "GET_PROTOCOL is not exclusive";
  EXPECT_EQ(bs->OpenProtocol(controller, &kBar, &iface, agents[0], controller, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_UNSUPPORTED);
}

TEST_F(ProtocolDatabase, LocateHandleBufferReturnsPoolTheCallerFrees) {
  EFI_HANDLE h1 = install(kFoo, &a), h2 = install(kFoo, &b);
  install(kBar, &c);
  UINTN n = 0;
  EFI_HANDLE *buf = nullptr;
  ASSERT_EQ(bs->LocateHandleBuffer(ByProtocol, &kFoo, nullptr, &n, &buf), EFI_SUCCESS);
  ASSERT_EQ(n, 2u);
  // The handles come in the order in which they were installed.
  EXPECT_EQ(buf[0], h1);
  EXPECT_EQ(buf[1], h2);
  EXPECT_TRUE(platform.isLivePool(buf));
  EXPECT_EQ(bs->FreePool(buf), EFI_SUCCESS);
  // The count is a required output; without it the caller could not tell how long the buffer is.
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kBar, nullptr, nullptr, &buf), EFI_INVALID_PARAMETER);
  constexpr EFI_GUID kNone = {0xF00F00F0, 0x0009, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 9}};
  EXPECT_EQ(bs->LocateHandleBuffer(ByProtocol, &kNone, nullptr, &n, &buf), EFI_NOT_FOUND);
  // n was 2 from the first call, so a failed search has to reset it.
  EXPECT_EQ(n, 0u);
}

TEST_F(ProtocolDatabase, LocateHandleReportsTheSizeItNeeds) {
  install(kFoo, &a);
  install(kFoo, &b);
  // The size counts bytes, not handles. The first call, with no room, only reports the need: two
  // handles of 8 bytes give 16 on x64. The second call passes that size back with a buffer that
  // large.
  UINTN size = 0;
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kFoo, nullptr, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
  EFI_HANDLE out[2];
  EXPECT_EQ(bs->LocateHandle(ByProtocol, &kFoo, nullptr, &size, out), EFI_SUCCESS);
}

// A driver-model driver that binds to controllers carrying kFoo.
struct TestDriver {
  EFI_DRIVER_BINDING_PROTOCOL binding;
  int starts = 0, stops = 0;
};
// The binding callbacks are plain functions, so the driver's state is global. A test that uses it
// assigns a whole new value first, which also sets both counters back to 0.
TestDriver gDriver;

// Tests for support by really opening the protocol BY_DRIVER. EFI_ALREADY_STARTED is passed on,
// and other failures, such as another driver holding the controller, become EFI_UNSUPPORTED.
EFI_STATUS EFIAPI DrvSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  void *iface;
  EFI_BOOT_SERVICES *bs = emu::Platform::current().bootServices();
  EFI_STATUS s =
      bs->OpenProtocol(Controller, &kFoo, &iface, This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (s != EFI_SUCCESS) return s == EFI_ALREADY_STARTED ? s : EFI_UNSUPPORTED;
  // The trial open must be undone; otherwise DrvStart's own open would get EFI_ALREADY_STARTED and
  // the start would fail.
  bs->CloseProtocol(Controller, &kFoo, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}
// Keeps the protocol open on success. That open is what marks the controller as managed, until
// DrvStop closes it with the same agent and controller handles.
EFI_STATUS EFIAPI DrvStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
  void *iface;
  EFI_STATUS s = emu::Platform::current().bootServices()->OpenProtocol(
      Controller, &kFoo, &iface, This->DriverBindingHandle, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (s == EFI_SUCCESS) ++gDriver.starts;
  return s;
}
// Counts the call before closing, so stops tells how often it was asked, whatever CloseProtocol
// returns.
EFI_STATUS EFIAPI DrvStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN, EFI_HANDLE *) {
  ++gDriver.stops;
  return emu::Platform::current().bootServices()->CloseProtocol(Controller, &kFoo, This->DriverBindingHandle,
                                                                Controller);
}

TEST_F(ProtocolDatabase, ConnectControllerStartsMatchingDriverAndDisconnectStopsIt) {
  gDriver = {.binding = {.Supported = DrvSupported,
                         .Start = DrvStart,
                         .Stop = DrvStop,
                         .Version = 0x10,
                         .ImageHandle = nullptr,
                         .DriverBindingHandle = nullptr}};
  EFI_HANDLE drv = install(gEfiDriverBindingProtocolGuid, &gDriver.binding);
  // The handle exists only once the binding is installed, so these fields are filled in
  // afterwards. They must be set before any connect, since the callbacks pass DriverBindingHandle
  // as the agent of their opens.
  gDriver.binding.ImageHandle = gDriver.binding.DriverBindingHandle = drv;
  EFI_HANDLE controller = install(kFoo, &a);
  EFI_HANDLE other = install(kBar, &b);

  // This controller carries only kBar, so DrvSupported declines and no driver is started.
  EXPECT_EQ(bs->ConnectController(other, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  EXPECT_EQ(bs->ConnectController(controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(gDriver.starts, 1);
  // DrvStart's open is still in place, so DrvSupported answers EFI_ALREADY_STARTED and no driver
  // is started a second time.
  EXPECT_EQ(bs->ConnectController(controller, nullptr, nullptr, FALSE), EFI_NOT_FOUND) << "already managed";
  EXPECT_EQ(bs->DisconnectController(controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gDriver.stops, 1);
  // Works without a further stop because DrvStop has already closed the driver's open.
  EXPECT_EQ(bs->UninstallProtocolInterface(controller, &kFoo, &a), EFI_SUCCESS);
}

TEST_F(ProtocolDatabase, UninstallAsksTheManagingDriverToStop) {
  gDriver = {.binding = {.Supported = DrvSupported,
                         .Start = DrvStart,
                         .Stop = DrvStop,
                         .Version = 0x10,
                         .ImageHandle = nullptr,
                         .DriverBindingHandle = nullptr}};
  EFI_HANDLE drv = install(gEfiDriverBindingProtocolGuid, &gDriver.binding);
  gDriver.binding.ImageHandle = gDriver.binding.DriverBindingHandle = drv;
  EFI_HANDLE controller = install(kFoo, &a);
  // Leaves the controller managed on purpose: there is no disconnect before the uninstall, so the
  // stop counted below can only come from the uninstall itself.
  platform.connectController(controller);
  // Succeeds because DrvStop closes the driver's open on the way; the interface is then free to be
  // removed.
  EXPECT_EQ(bs->UninstallProtocolInterface(controller, &kFoo, &a), EFI_SUCCESS);
  EXPECT_EQ(gDriver.stops, 1);
}

}  // namespace
