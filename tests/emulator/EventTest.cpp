// Events, event groups and TPLs: ordering of notifications, dispatch only below
// their level, closing, and the argument checks of CreateEvent(Ex).
#include <vector>

#include "PlatformTest.h"

namespace {

// Exercises the boot services for events and task priority levels, judging them by the order in
// which notifications ran. Events made by the fixture share the function Record, which receives a
// Probe as its context, notes the level it runs at, appends its id to the log and may then close
// or signal another event. Tests typically raise the TPL to hold notifications back, signal,
// restore the old level and compare the log. Parameterized cases cover bad raises and CreateEvent
// arguments, and a timer test advances time with Stall.
struct Probe {
  std::vector<int> *log = nullptr;
  int id = 0;
  EFI_TPL seenTpl = 0;              // level returned by RaiseTPL(HIGH) inside the notification
  EFI_EVENT closeOnRun = nullptr;   // event to close from inside the notification
  EFI_EVENT signalOnRun = nullptr;  // event to signal from inside the notification
};

// The level in force is found by raising to HIGH_LEVEL, since RaiseTPL returns the previous level,
// and restoring at once. The id is logged before the close and the signal, so a notification that
// these set off appears after it.
VOID EFIAPI Record(EFI_EVENT, VOID *Context) {
  auto *p = static_cast<Probe *>(Context);
  EFI_BOOT_SERVICES *bs = emu::Platform::current().bootServices();
  p->seenTpl = bs->RaiseTPL(TPL_HIGH_LEVEL);
  bs->RestoreTPL(p->seenTpl);
  p->log->push_back(p->id);
  if (p->closeOnRun != nullptr) bs->CloseEvent(p->closeOnRun);
  if (p->signalOnRun != nullptr) bs->SignalEvent(p->signalOnRun);
}

constexpr EFI_GUID kGroup = {0x0B1A5A7E, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};
// Differs from kGroup in the last byte alone, so a group match has to compare the whole GUID.
constexpr EFI_GUID kOtherGroup = {0x0B1A5A7E, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x67}};

class PlatformEvents : public PlatformTest {
 protected:
  EFI_BOOT_SERVICES *bs = platform.bootServices();
  std::vector<int> log;
  // Sized up front and not resized, because events hold pointers to the elements as their context.
  // Ids index this vector and must stay below 16.
  std::vector<Probe> probes = std::vector<Probe>(16);

  // Overwrites the whole probe, so closeOnRun and signalOnRun must be set after this call. Two
  // live events must not share an id, or they would share a context.
  EFI_EVENT make(int id, EFI_TPL tpl, const EFI_GUID *group = nullptr) {
    probes[id] = {.log = &log, .id = id};
    EFI_EVENT e = nullptr;
    EXPECT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, tpl, Record, &probes[id], group, &e), EFI_SUCCESS);
    return e;
  }
};

TEST_F(PlatformEvents, PendingNotificationsRunHighestTplFirstThenInCreationOrder) {
  // Created: 1 CALLBACK, 2 NOTIFY, 3 CALLBACK, 4 NOTIFY, 5 level 5; signalled in reverse.
  std::vector<EFI_EVENT> events = {make(1, TPL_CALLBACK), make(2, TPL_NOTIFY), make(3, TPL_CALLBACK),
                                   make(4, TPL_NOTIFY), make(5, 5)};
  EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  for (auto it = events.rbegin(); it != events.rend(); ++it) bs->SignalEvent(*it);
  EXPECT_TRUE(log.empty()) << "nothing runs while the TPL is at HIGH_LEVEL";
  bs->RestoreTPL(old);
  // NOTIFY is 16, CALLBACK is 8 and the last event is at 5, so the levels run in that order.
  // Within a level, 2 precedes 4 and 1 precedes 3 although they were signalled the other way
  // round.
  EXPECT_EQ(log, (std::vector<int>{2, 4, 1, 3, 5}));
  EXPECT_EQ(platform.currentTpl(), TPL_APPLICATION);
}

TEST_F(PlatformEvents, NotificationRunsOnlyWhenCurrentTplIsBelowItsOwn) {
  EFI_EVENT callback = make(1, TPL_CALLBACK), notify = make(2, TPL_NOTIFY);
  EFI_TPL old = bs->RaiseTPL(TPL_CALLBACK);
  bs->SignalEvent(callback);
  EXPECT_TRUE(log.empty()) << "same level: must wait";
  // 16 is above the current 8, so this notification runs inside SignalEvent while the first event
  // stays pending until the restore.
  bs->SignalEvent(notify);
  EXPECT_EQ(log, (std::vector<int>{2})) << "higher level: runs at once";
  bs->RestoreTPL(old);
  EXPECT_EQ(log, (std::vector<int>{2, 1}));
}

TEST_F(PlatformEvents, SignalAtApplicationLevelRunsBeforeSignalEventReturns) {
  EFI_EVENT e = make(1, TPL_CALLBACK);
  ASSERT_EQ(bs->SignalEvent(e), EFI_SUCCESS);
  EXPECT_EQ(log, (std::vector<int>{1}));
  EXPECT_EQ(probes[1].seenTpl, static_cast<EFI_TPL>(TPL_CALLBACK)) << "a notification runs at its own TPL";
}

TEST_F(PlatformEvents, SignalFromNotificationOfSameLevelRunsAfterItReturns) {
  EFI_EVENT second = make(2, TPL_CALLBACK);
  EFI_EVENT first = make(1, TPL_CALLBACK);
  probes[1].signalOnRun = second;
  bs->SignalEvent(first);
  EXPECT_EQ(log, (std::vector<int>{1, 2}));
}

TEST_F(PlatformEvents, SignallingOneGroupMemberSignalsTheWholeGroup) {
  EFI_EVENT a = make(1, TPL_CALLBACK, &kGroup);
  make(2, TPL_NOTIFY, &kGroup);
  make(3, TPL_CALLBACK, &kOtherGroup);
  make(4, TPL_CALLBACK, &kGroup);
  EXPECT_EQ(platform.eventsInGroup(kGroup), 3u);
  bs->SignalEvent(a);
  // 2 comes first although event 1 was the one signalled, so the whole group is pending before any
  // member runs. 3 is absent because its group differs.
  EXPECT_EQ(log, (std::vector<int>{2, 1, 4}));
  log.clear();
  // Signals by GUID, with no member event in hand.
  platform.signalGroup(kOtherGroup);
  EXPECT_EQ(log, (std::vector<int>{3}));
}

TEST_F(PlatformEvents, ClosedEventsPendingNotificationDoesNotRun) {
  EFI_EVENT a = make(1, TPL_CALLBACK), b = make(2, TPL_CALLBACK);
  EFI_TPL old = bs->RaiseTPL(TPL_NOTIFY);
  bs->SignalEvent(a);
  bs->SignalEvent(b);
  // The close comes while the notification is pending and must withdraw it; the restore below then
  // finds 2 alone.
  EXPECT_EQ(bs->CloseEvent(a), EFI_SUCCESS);
  bs->RestoreTPL(old);
  EXPECT_EQ(log, (std::vector<int>{2}));
  EXPECT_EQ(bs->SignalEvent(a), EFI_INVALID_PARAMETER) << "a closed event is no longer an event";
  EXPECT_EQ(platform.eventsInGroup(kGroup), 0u);
}

TEST_F(PlatformEvents, ClosingFromInsideNotificationsIsSafe) {
  // 1 (NOTIFY) closes 2 (CALLBACK, pending); 3 closes itself.
  EFI_EVENT one = make(1, TPL_NOTIFY), two = make(2, TPL_CALLBACK), three = make(3, TPL_CALLBACK);
  // 1 runs first because of its higher level, so 2 is still pending when it is closed and never
  // reaches the log. 3 closes its own event while its notification is running.
  probes[1].closeOnRun = two;
  probes[3].closeOnRun = three;
  EFI_TPL old = bs->RaiseTPL(TPL_HIGH_LEVEL);
  bs->SignalEvent(two);
  bs->SignalEvent(three);
  bs->SignalEvent(one);
  bs->RestoreTPL(old);
  EXPECT_EQ(log, (std::vector<int>{1, 3}));
  // The refusal shows that the close made from inside the notification took effect.
  EXPECT_EQ(bs->CloseEvent(three), EFI_INVALID_PARAMETER);
}

TEST_F(PlatformEvents, TplChangesAreTracedOnlyWhenTheLevelChanges) {
  // The level is already APPLICATION, so this pair changes nothing and must leave no trace entry.
  EFI_TPL old = bs->RaiseTPL(TPL_APPLICATION);
  bs->RestoreTPL(old);
  EXPECT_TRUE(platform.trace().withPrefix("tpl").empty());
  old = bs->RaiseTPL(TPL_NOTIFY);
  bs->RestoreTPL(old);
  ASSERT_EQ(platform.trace().ofKind("tpl.raise").size(), 1u);
  EXPECT_EQ(platform.trace().ofKind("tpl.raise")[0]->data()["to"], TPL_NOTIFY);
  EXPECT_EQ(platform.trace().ofKind("tpl.restore").size(), 1u);
}

TEST_F(PlatformEvents, RestoreToAHigherLevelIsAViolation) {
  bs->RestoreTPL(TPL_NOTIFY);
  expectViolation("tpl.invalid-restore");
  EXPECT_EQ(platform.currentTpl(), TPL_APPLICATION);
}

// RaiseTPL may only go up, and no higher than TPL_HIGH_LEVEL: a call that
// breaks that is reported and leaves the level as it was.
struct RaiseCase {
  const char *name;
  EFI_TPL from, to;
};

class InvalidRaise : public PlatformEvents, public ::testing::WithParamInterface<RaiseCase> {};

TEST_P(InvalidRaise, IsAViolationAndChangesNothing) {
  // Sets up the starting level with a valid raise; for the APPLICATION case it leaves the level
  // unchanged.
  EFI_TPL start = bs->RaiseTPL(GetParam().from);
  EXPECT_EQ(bs->RaiseTPL(GetParam().to), GetParam().from) << "returns the level in force";
  EXPECT_EQ(platform.currentTpl(), GetParam().from);
  auto v = expectViolation("tpl.invalid-raise");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].image, "platform");
  bs->RestoreTPL(start);
}

// The first case goes down from 16 to 8; the second asks for 32, one above HIGH_LEVEL at 31.
INSTANTIATE_TEST_SUITE_P(PlatformEvents, InvalidRaise,
                         ::testing::Values(RaiseCase{"ToALowerLevel", TPL_NOTIFY, TPL_CALLBACK},
                                           RaiseCase{"AboveHighLevel", TPL_APPLICATION, TPL_HIGH_LEVEL + 1}),
                         [](const auto &info) { return std::string(info.param.name); });

// A notification function must return at the level it was called at. One
// that raises and forgets to restore is reported, and the platform puts the
// level back before it goes on.
VOID EFIAPI RaiseAndReturn(EFI_EVENT, VOID *Context) {
  emu::Platform::current().bootServices()->RaiseTPL(TPL_HIGH_LEVEL);
  // The context here is a plain counter, not a Probe.
  ++*static_cast<int *>(Context);
}

TEST_F(PlatformEvents, NotificationReturningAtAnotherLevelIsUnbalanced) {
  int runs = 0;
  EFI_EVENT e = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RaiseAndReturn, &runs, &e), EFI_SUCCESS);
  EFI_EVENT later = make(1, TPL_CALLBACK);
  bs->SignalEvent(e);
  // Were the level still HIGH_LEVEL after the first notification, this one would stay pending and
  // the log would be empty.
  bs->SignalEvent(later);
  EXPECT_EQ(runs, 1);
  auto v = expectViolation("tpl.unbalanced");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_NE(v[0].message.find("instead of TPL_CALLBACK"), std::string::npos) << v[0].message;
  EXPECT_EQ(log, std::vector<int>{1}) << "the next notification still runs";
  EXPECT_EQ(probes[1].seenTpl, TPL_CALLBACK) << "at its own level, not the one left behind";
  EXPECT_EQ(platform.currentTpl(), TPL_APPLICATION);
}

// The two flags choose between a real pointer and null for the notification function and for the
// event output.
struct CreateCase {
  const char *name;
  uint32_t type;
  EFI_TPL tpl;
  bool withFunction;
  bool withOut;
  EFI_STATUS expected;
};

class EventCreateArgs : public PlatformEvents, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(EventCreateArgs, ChecksArguments) {
  const CreateCase &c = GetParam();
  Probe probe{.log = &log};
  EFI_EVENT e = nullptr;
  EXPECT_EQ(bs->CreateEvent(c.type, c.tpl, c.withFunction ? Record : nullptr, &probe, c.withOut ? &e : nullptr),
            c.expected);
  // A refused call must leave the output untouched, so e is still null. In the row without an
  // event pointer, e is never passed.
  EXPECT_EQ(e != nullptr, c.expected == EFI_SUCCESS);
}

// A notification level must lie strictly between APPLICATION and HIGH_LEVEL, and an unnamed level
// such as 5 is accepted. The plain event has type 0 and passes with TPL 0 and no function, as it
// has no notification to check.
INSTANTIATE_TEST_SUITE_P(
    EventCreate, EventCreateArgs,
    ::testing::Values(
        CreateCase{"NotifySignalAtCallback", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, true, EFI_SUCCESS},
        CreateCase{"NotifySignalAtLevel5", EVT_NOTIFY_SIGNAL, 5, true, true, EFI_SUCCESS},
        CreateCase{"NotifySignalWithoutFunction", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, true, EFI_INVALID_PARAMETER},
        CreateCase{"NotifyAtApplication", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, true, EFI_INVALID_PARAMETER},
        CreateCase{"NotifyAtHighLevel", EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, true, true, EFI_INVALID_PARAMETER},
        CreateCase{"WaitAndSignalTogether", EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_CALLBACK, true, true,
                   EFI_INVALID_PARAMETER},
        CreateCase{"UnknownTypeBits", 0x00000001, TPL_CALLBACK, true, true, EFI_INVALID_PARAMETER},
        CreateCase{"PlainEventNeedsNoFunction", 0, 0, false, true, EFI_SUCCESS},
        CreateCase{"NoEventPointer", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, false, EFI_INVALID_PARAMETER}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PlatformEvents, StallFiresTimersThatFallDueOnVirtualTime) {
  Probe probe{.log = &log, .id = 7};
  EFI_EVENT timer = nullptr;
  ASSERT_EQ(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Record, &probe, &timer), EFI_SUCCESS);
  // SetTimer counts in units of 100 ns while Stall takes microseconds, so 1000 units are 100 us.
  ASSERT_EQ(bs->SetTimer(timer, TimerPeriodic, 1000), EFI_SUCCESS);  // 100 us
  bs->Stall(99);
  EXPECT_TRUE(log.empty());
  // Virtual time goes from 99 to 349 us. The three periods that fall due within this single stall
  // each give a notification; the next would be at 400 us.
  bs->Stall(250);  // due at 100, 200, 300 us
  EXPECT_EQ(log, (std::vector<int>{7, 7, 7}));
}

}  // namespace
