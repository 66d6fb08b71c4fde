// Fault injection: each rule fails the service it names and is traced when it fires.
#include "PlatformTest.h"

namespace {

constexpr EFI_GUID kFoo = {0xFA0170F0, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};

class FaultInjection : public PlatformTest {
 protected:
  EFI_BOOT_SERVICES *bs = platform.bootServices();
  EFI_RUNTIME_SERVICES *rt = platform.runtimeServices();
  EFI_STATUS allocate(size_t size) {
    void *p = nullptr;
    EFI_STATUS s = bs->AllocatePool(EfiBootServicesData, size, &p);
    if (s == EFI_SUCCESS) bs->FreePool(p);
    return s;
  }
};

TEST_F(FaultInjection, NthAllocationFailsOnce) {
  platform.faults().failAllocation(2);
  EXPECT_EQ(allocate(8), EFI_SUCCESS);
  EXPECT_EQ(allocate(8), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(allocate(8), EFI_SUCCESS);
  auto fired = platform.trace().ofKind("fault.inject");
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_NE(fired[0]->text.find("AllocatePool"), std::string::npos);
}

TEST_F(FaultInjection, AllocationsOfOneSizeAlwaysFail) {
  platform.faults().failAllocationsOfSize(24);
  EXPECT_EQ(allocate(24), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(allocate(24), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(allocate(23), EFI_SUCCESS);
}

TEST_F(FaultInjection, ProtocolLookupFailsTheGivenNumberOfTimes) {
  int iface = 0;
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(platform.installProtocol(&h, kFoo, &iface), EFI_SUCCESS);
  platform.faults().failProtocolLookup(kFoo, EFI_DEVICE_ERROR, 2);
  void *out = nullptr;
  EXPECT_EQ(bs->LocateProtocol(&kFoo, nullptr, &out), EFI_DEVICE_ERROR);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(bs->HandleProtocol(h, &kFoo, &out), EFI_DEVICE_ERROR);
  EXPECT_EQ(bs->LocateProtocol(&kFoo, nullptr, &out), EFI_SUCCESS);
  EXPECT_EQ(out, &iface);
  platform.faults().failHandleProtocolLookup(h, kFoo);
  EXPECT_EQ(bs->OpenProtocol(h, &kFoo, &out, h, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_NOT_FOUND);
  EXPECT_EQ(bs->LocateProtocol(&kFoo, nullptr, &out), EFI_SUCCESS) << "a per-handle rule leaves LocateProtocol alone";
}

TEST_F(FaultInjection, VariableReadAndWriteFail) {
  platform.faults().failSetVariable(u"Setup", EFI_WRITE_PROTECTED, 1);
  platform.faults().failGetVariable(u"Setup");
  UINT8 v = 1;
  EXPECT_EQ(rt->SetVariable(u"Setup", &gEfiGlobalVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &v),
            EFI_WRITE_PROTECTED);
  EXPECT_EQ(platform.variables().find(u"Setup", gEfiGlobalVariableGuid), nullptr) << "nothing written";
  EXPECT_EQ(rt->SetVariable(u"Setup", &gEfiGlobalVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &v), EFI_SUCCESS);
  UINTN size = 1;
  EXPECT_EQ(rt->GetVariable(u"Setup", &gEfiGlobalVariableGuid, nullptr, &size, &v), EFI_DEVICE_ERROR);
  EXPECT_EQ(rt->GetVariable(u"Other", &gEfiGlobalVariableGuid, nullptr, &size, &v), EFI_NOT_FOUND);
  EXPECT_EQ(platform.trace().ofKind("fault.inject").size(), 2u);
}

}  // namespace
