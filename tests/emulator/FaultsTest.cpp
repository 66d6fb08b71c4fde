// Fault injection: each rule fails the service it names and is traced when it
// fires; plans count calls the same way everywhere; every call that reaches a
// fault point is counted, and the fault sweep can fail any one of them.
#include "PlatformTest.h"
#include "emu/FaultPoint.h"
#include "emu/Guid.h"
#include "emu/UnsupportedMember.h"

namespace {

constexpr EFI_GUID kFoo = {0xFA0170F0, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};

class FaultInjection : public PlatformTest {
 protected:
  EFI_BOOT_SERVICES *bs = platform.bootServices();
  EFI_RUNTIME_SERVICES *rt = platform.runtimeServices();
  // Makes one AllocatePool call and returns its status, so one use here is one counted call in a
  // plan. A block that was granted is freed at once, which keeps the tests from leaving pool
  // behind.
  EFI_STATUS allocate(size_t size) {
    void *p = nullptr;
    EFI_STATUS s = bs->AllocatePool(EfiBootServicesData, size, &p);
    if (s == EFI_SUCCESS) bs->FreePool(p);
    return s;
  }
};

TEST_F(FaultInjection, NthAllocationFailsOnce) {
  // Calls count from 1: the first passes, the second fails, and the third passes because the plan
  // is then spent.
  platform.faults().failAllocation(emu::FaultPlan::nth(EFI_OUT_OF_RESOURCES, 2));
  EXPECT_EQ(allocate(8), EFI_SUCCESS);
  EXPECT_EQ(allocate(8), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(allocate(8), EFI_SUCCESS);
  auto fired = platform.trace().ofKind("fault.inject");
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_NE(fired[0]->text.find("AllocatePool"), std::string::npos);
}

TEST_F(FaultInjection, AllocationsOfOneSizeAlwaysFail) {
  // Matches the requested size exactly and takes no plan, so it keeps failing: 24 is refused twice
  // while 23 goes through.
  platform.faults().failAllocationsOfSize(24);
  EXPECT_EQ(allocate(24), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(allocate(24), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(allocate(23), EFI_SUCCESS);
}

TEST_F(FaultInjection, ProtocolLookupFailsTheGivenNumberOfTimes) {
  int iface = 0;
  EFI_HANDLE h = nullptr;
  // The protocol really exists, so the failures below can come from the rule alone and the later
  // success shows that the rule has run out.
  ASSERT_EQ(platform.installProtocol(&h, kFoo, &iface), EFI_SUCCESS);
  // The two failures are shared between the lookup services: LocateProtocol uses the first and
  // HandleProtocol the second, so the third lookup finds the interface.
  platform.faults().failProtocolLookup(kFoo, emu::FaultPlan::times(EFI_DEVICE_ERROR, 2));
  void *out = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&kFoo, nullptr, &out), EFI_DEVICE_ERROR);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(bs->HandleProtocol(h, &kFoo, &out), EFI_DEVICE_ERROR);
  EXPECT_EQ(bs->LocateProtocol(&kFoo, nullptr, &out), EFI_SUCCESS);
  EXPECT_EQ(out, &iface);
  // Given without a plan, this rule answers EFI_NOT_FOUND. It is tied to the handle, and
  // LocateProtocol names no handle, so that service still succeeds.
  platform.faults().failHandleProtocolLookup(h, kFoo);
  EXPECT_EQ(bs->OpenProtocol(h, &kFoo, &out, h, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_NOT_FOUND);
  EXPECT_EQ(bs->LocateProtocol(&kFoo, nullptr, &out), EFI_SUCCESS) << "a per-handle rule leaves LocateProtocol alone";
}

TEST_F(FaultInjection, VariableReadAndWriteFail) {
  // The write rule is used up by one call, which is why the same SetVariable succeeds the second
  // time. The read rule below has no plan and answers EFI_DEVICE_ERROR.
  platform.faults().failSetVariable(u"Setup", emu::FaultPlan::once(EFI_WRITE_PROTECTED));
  platform.faults().failGetVariable(u"Setup");
  UINT8 v = 1;
  EXPECT_EQ(rt->SetVariable(u"Setup", &gEfiGlobalVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &v),
            EFI_WRITE_PROTECTED);
  EXPECT_EQ(platform.variables().find(u"Setup", gEfiGlobalVariableGuid), nullptr) << "nothing written";
  EXPECT_EQ(rt->SetVariable(u"Setup", &gEfiGlobalVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &v), EFI_SUCCESS);
  UINTN size = 1;
  EXPECT_EQ(rt->GetVariable(u"Setup", &gEfiGlobalVariableGuid, nullptr, &size, &v), EFI_DEVICE_ERROR);
  // The name does not match the rule, so this is the ordinary answer for a missing variable. It
  // adds no fault record: the two expected below are the failed write and the failed read of
  // Setup.
  EXPECT_EQ(rt->GetVariable(u"Other", &gEfiGlobalVariableGuid, nullptr, &size, &v), EFI_NOT_FOUND);
  EXPECT_EQ(platform.trace().ofKind("fault.inject").size(), 2u);
}

// ---- Plans: which of five calls fail ("F") and which pass (".").
struct PlanCase {
  const char *name;
  emu::FaultPlan plan;
  // One character for each call, so the string must be five long to match the loop in the test.
  const char *calls;
};
// Found by the test framework through argument-dependent lookup. Without it a failing case would
// be printed as the raw bytes of the struct.
void PrintTo(const PlanCase &c, std::ostream *os) { *os << c.name; }

class FaultPlans : public ::testing::TestWithParam<PlanCase> {};

TEST_P(FaultPlans, FailTheCallsTheyName) {
  // Works on a copy, because take() uses up the plan and the parameter is const.
  emu::FaultPlan plan = GetParam().plan;
  std::string seen;
  for (int i = 0; i < 5; ++i) {
    // Counts one call and gives the status to fail with, or an empty value when the call passes.
    auto st = plan.take();
    if (st) EXPECT_EQ(*st, EFI_DEVICE_ERROR);
    seen += st ? 'F' : '.';
  }
  EXPECT_EQ(seen, GetParam().calls);
}

// nth counts from 1, so 0 matches no call. A bare status converts to a plan that fails every call,
// and a plan whose status is EFI_SUCCESS lets all five through, since success is no failure.
INSTANTIATE_TEST_SUITE_P(Counting, FaultPlans,
                         ::testing::Values(PlanCase{"Once", emu::FaultPlan::once(EFI_DEVICE_ERROR), "F...."},
                                           PlanCase{"Third", emu::FaultPlan::nth(EFI_DEVICE_ERROR, 3), "..F.."},
                                           PlanCase{"NthZeroIsNone", emu::FaultPlan::nth(EFI_DEVICE_ERROR, 0), "....."},
                                           PlanCase{"TwoTimes", emu::FaultPlan::times(EFI_DEVICE_ERROR, 2), "FF..."},
                                           PlanCase{"Always", emu::FaultPlan::always(EFI_DEVICE_ERROR), "FFFFF"},
                                           PlanCase{"StatusAloneIsAlways", EFI_DEVICE_ERROR, "FFFFF"},
                                           PlanCase{"SuccessFailsNothing", emu::FaultPlan::always(EFI_SUCCESS),
                                                    "....."}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FaultPlanText, SaysWhichCallsFail) {
  EXPECT_EQ(emu::FaultPlan::once(EFI_DEVICE_ERROR).describe(), "once");
  EXPECT_EQ(emu::FaultPlan::nth(EFI_DEVICE_ERROR, 3).describe(), "call 3");
  EXPECT_EQ(emu::FaultPlan::times(EFI_DEVICE_ERROR, 2).describe(), "2 times");
  EXPECT_EQ(emu::FaultPlan::always(EFI_DEVICE_ERROR).describe(), "always");
  // A default plan fails nothing, and its text must say so.
  EXPECT_EQ(emu::FaultPlan().describe(), "none");
}

// ---- A model's fault point
TEST_F(FaultInjection, PointFailsKeyedCallsFirstAndTracesWhatFailed) {
  // Construction alone registers the point under its name, so the platform can hand out this very
  // object.
  emu::FaultPoint point(platform, "Toy.Read");
  EXPECT_EQ(platform.faults().point("Toy.Read"), &point);
  point.arm(7, emu::FaultPlan::once(EFI_TIMEOUT));
  // This plan counts the calls that the key's own plan lets through. Key 5 is call 1. The first
  // check of key 7 fails by its own plan and is not counted, so the second check of key 7 is call
  // 2 and fails here.
  point.arm(emu::FaultPlan::nth(EFI_DEVICE_ERROR, 2));
  EXPECT_EQ(point.check("Toy.Read 5", 5), std::nullopt) << "call 1 of the plan for every key";
  EXPECT_EQ(point.check("Toy.Read 7", 7), EFI_TIMEOUT) << "the key's own plan decides first";
  EXPECT_EQ(point.check("Toy.Read 7", 7), EFI_DEVICE_ERROR) << "call 2 of the plan for every key";
  EXPECT_EQ(point.check("Toy.Read 7", 7), std::nullopt);
  // Both plans are spent after these checks, so the point no longer counts as armed.
  EXPECT_FALSE(point.armed());
  auto fired = platform.trace().ofKind("fault.inject");
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0]->text, "Toy.Read 7 fails with EFI_TIMEOUT");
  EXPECT_EQ(fired[0]->data()["what"], "Toy.Read 7");
}

TEST_F(FaultInjection, PointsAreFoundByNameWhileTheyLive) {
  {
    // Created in the order Toy.B, Toy.A but listed by name, so the expected list does not depend
    // on creation order.
    emu::FaultPoint a(platform, "Toy.B"), b(platform, "Toy.A");
    EXPECT_EQ(platform.faults().pointNames(), (std::vector<std::string>{"PciMechanism1.ConfigRead", "Toy.A", "Toy.B"}))
        << "the platform's own points and these";
    b.arm(EFI_DEVICE_ERROR);
    // Takes the plans away, not the points: b is still registered and merely disarmed.
    platform.faults().clearPoints();
    EXPECT_FALSE(b.armed());
  }
  // Leaving the block destroyed both points, and their destruction must take them out of the
  // lookup, or a dangling pointer would be found here.
  EXPECT_EQ(platform.faults().point("Toy.A"), nullptr);
}

// ---- Event creation, protocol installation and image loading
VOID EFIAPI ignoreEvent(EFI_EVENT, VOID *) {}

TEST_F(FaultInjection, EventCreationFailsForAGroupOrForEveryEvent) {
  EFI_EVENT_NOTIFY fn = ignoreEvent;
  EFI_EVENT e = nullptr;
  platform.faults().failEventCreation(kFoo, emu::FaultPlan::once(EFI_OUT_OF_RESOURCES));
  // An event without a group does not match the rule, so it leaves the single failure for the
  // CreateEventEx call that follows.
  EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, fn, nullptr, &e), EFI_SUCCESS) << "not in the group";
  EXPECT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, fn, nullptr, &kFoo, &e), EFI_OUT_OF_RESOURCES);
  // Given no GUID, this rule counts creations of both kinds: the CreateEventEx call below is call
  // 1 and passes, the CreateEvent call is call 2 and fails.
  platform.faults().failEventCreation(emu::FaultPlan::nth(EFI_OUT_OF_RESOURCES, 2));
  EFI_EVENT kept = nullptr, refused = nullptr;
  EXPECT_EQ(bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, fn, nullptr, &kFoo, &kept), EFI_SUCCESS);
  EXPECT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, fn, nullptr, &refused), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(refused, nullptr) << "no event handed out";
  EXPECT_EQ(platform.trace().ofKind("fault.inject").size(), 2u);
}

TEST_F(FaultInjection, ADriversProtocolInstallationFailsAndInstallsNothingOfTheCall) {
  constexpr EFI_GUID kBar = {0xFA0170F0, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
  int a = 0, b = 0;
  platform.faults().failProtocolInstallation(kBar);
  EFI_HANDLE h = nullptr;
  EXPECT_EQ(bs->InstallProtocolInterface(&h, &kBar, EFI_NATIVE_INTERFACE, &a), EFI_OUT_OF_RESOURCES);
  // The handle would have been created by this call, so a failed installation must not hand one
  // out.
  EXPECT_EQ(h, nullptr);
  // kFoo is accepted first and kBar then fails, so kFoo has to be rolled back and the new handle
  // with it. The call is all or nothing.
  EXPECT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &kFoo, &a, &kBar, &b, nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(h, nullptr);
  void *out = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&kFoo, nullptr, &out), EFI_NOT_FOUND) << "the first of the pair is taken back";
  // The kBar rule is still active here; kFoo installs because the rule matches by GUID.
  EXPECT_EQ(bs->InstallProtocolInterface(&h, &kFoo, EFI_NATIVE_INTERFACE, &a), EFI_SUCCESS) << "other GUIDs install";
}

TEST_F(FaultInjection, ImageLoadFailsForThatImage) {
  platform.faults().failImageLoad("TestImage", emu::FaultPlan::once(EFI_OUT_OF_RESOURCES));
  EFI_HANDLE h = nullptr;
  EXPECT_EQ(platform.dispatch("TestImage", &h), EFI_OUT_OF_RESOURCES);
  // A failed load must leave no half-loaded image behind, although the attempt itself is traced
  // with its status.
  EXPECT_TRUE(platform.loadedImages().empty());
  auto loads = platform.trace().ofKind("image.load");
  ASSERT_FALSE(loads.empty());
  EXPECT_EQ(loads.back()->data()["status"], "EFI_OUT_OF_RESOURCES");
  EXPECT_EQ(platform.dispatch("TestImage", &h), EFI_SUCCESS) << "once";
}

// ---- Counting passes, for the fault sweep
TEST_F(FaultInjection, EveryCallAtAFaultPointIsAPassAndAnyOneCanBeFailed) {
  // The third argument is the point's natural status, used when a pass is failed by number without
  // naming a status.
  emu::FaultPoint point(platform, "Toy.Write", EFI_NO_RESPONSE);
  // Pass numbers run on through the platform's life, so the test measures from here and does not
  // assume that it starts at zero.
  const uint64_t start = platform.faults().passCount();
  EXPECT_EQ(allocate(8), EFI_SUCCESS);  // AllocatePool (FreePool is not a fault point)
  EXPECT_EQ(point.check("Toy.Write"), std::nullopt);
  void *out = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&kFoo, nullptr, &out), EFI_NOT_FOUND);
  // A reference, not a copy: the same list is read again further down, after more calls have been
  // added to it.
  const auto &passes = platform.faults().passes();
  ASSERT_EQ(passes.size() - start, 3u);
  EXPECT_EQ(passes[start].point, "AllocatePool");
  EXPECT_EQ(passes[start].what, "") << "a pass that did not fail is not named";
  EXPECT_EQ(passes[start + 1].point, "Toy.Write");
  EXPECT_EQ(passes[start + 2].point, "LocateProtocol");

  // The same calls again, the second of them failed by number with its natural
  // status, the third with a chosen one.
  const uint64_t next = platform.faults().passCount();
  // Passes are chosen by absolute number and ahead of time. The allocation will be pass next, the
  // Toy.Write check next + 1 and the lookup next + 2.
  platform.faults().failPass(next + 1);
  platform.faults().failPass(next + 2, EFI_ACCESS_DENIED);
  EXPECT_EQ(allocate(8), EFI_SUCCESS);
  EXPECT_EQ(point.check("Toy.Write"), EFI_NO_RESPONSE);
  // The same lookup gave EFI_NOT_FOUND above, so the chosen status visibly replaces the service's
  // own answer.
  EXPECT_EQ(bs->LocateProtocol(&kFoo, nullptr, &out), EFI_ACCESS_DENIED);
  auto injected = platform.trace().ofKind("fault.inject");
  ASSERT_EQ(injected.size(), 2u);
  // A failed pass is named as its record names it; a call's name is made only then.
  EXPECT_EQ(passes[next].what, "");
  EXPECT_EQ(passes[next + 1].what, "Toy.Write");
  EXPECT_EQ(passes[next + 2].what, "LocateProtocol " + emu::guidName(kFoo));
  EXPECT_EQ(injected[1]->data()["what"], passes[next + 2].what);
  int made = 0;
  // Counts how often the name is built. The comma operator bumps the counter and then yields the
  // string.
  auto name = [&] { return ++made, std::string("Toy.Write lazily"); };
  EXPECT_EQ(point.check(name), std::nullopt);
  // The check passed, so the callable was not run. Building a name for each passing call would be
  // wasted work, and this keeps it from creeping in.
  EXPECT_EQ(made, 0);
  point.arm(emu::FaultPlan::once(EFI_NO_RESPONSE));
  EXPECT_EQ(point.check(name), EFI_NO_RESPONSE);
  // Built once for the failed call, and that text is what the pass list then shows.
  EXPECT_EQ(made, 1);
  EXPECT_EQ(passes.back().what, "Toy.Write lazily");
}

// A run that reads no list of passes (a fuzz run) keeps only their count:
// they are numbered, and failed by number, as when the list is kept.
TEST_F(FaultInjection, PassesAreNumberedTheSameWhenTheirListIsNotKept) {
  emu::FaultPoint point(platform, "Toy.Write", EFI_NO_RESPONSE);
  // Must be switched off before the sizes below are taken, so that the calls under test are
  // counted but not listed.
  platform.faults().keepPasses = false;
  const size_t listed = platform.faults().passes().size();
  const uint64_t start = platform.faults().passCount();
  // The allocation is pass start and the check is start + 1, the same numbering as with the list
  // kept.
  platform.faults().failPass(start + 1);
  EXPECT_EQ(allocate(8), EFI_SUCCESS);
  EXPECT_EQ(point.check("Toy.Write"), EFI_NO_RESPONSE);
  // Two calls move the count by two while the list keeps the length it had, so code that needs
  // pass numbers must use passCount() and not the size of the list.
  EXPECT_EQ(platform.faults().passCount(), start + 2);
  EXPECT_EQ(platform.faults().passes().size(), listed);
  auto injected = platform.trace().ofKind("fault.inject");
  ASSERT_EQ(injected.size(), 1u);
  EXPECT_EQ(injected[0]->data()["what"], "Toy.Write");
}

// ---- A protocol member a model does not provide
TEST_F(FaultInjection, UnsupportedMemberAnswersAndIsTraced) {
  using Member = EFI_STATUS(EFIAPI *)(UINT32, VOID *);
  // A plain function pointer carries no state, so the name to report is a template argument. The
  // pointer type supplies the signature, which lets the stub stand in a protocol struct in place
  // of the member.
  Member m = emu::unsupportedMember<Member, "TOY_PROTOCOL.Frob">();
  EXPECT_EQ(m(1, nullptr), EFI_UNSUPPORTED);
  auto records = platform.trace().ofKind("service.unsupported");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->data()["service"], "TOY_PROTOCOL.Frob");
  EXPECT_EQ(records[0]->data()["status"], "EFI_UNSUPPORTED");
}

}  // namespace
