// Small fake firmware tables for testing the support library on its own: a
// system table whose boot and runtime services record every call the library
// makes. Pool comes from the C heap (so ASan sees overruns) and is tracked, so
// a test can check what was allocated, freed and leaked.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "efi/Efi.h"

class FakeFirmware {
 public:
  FakeFirmware();
  ~FakeFirmware();
  FakeFirmware(const FakeFirmware &) = delete;
  FakeFirmware &operator=(const FakeFirmware &) = delete;

  EFI_SYSTEM_TABLE st{};
  EFI_BOOT_SERVICES bs{};
  EFI_RUNTIME_SERVICES rt{};
  std::vector<EFI_CONFIGURATION_TABLE> config;
  void setConfigTable(std::vector<EFI_CONFIGURATION_TABLE> entries);

  // ---- Pool
  struct Allocation {
    EFI_MEMORY_TYPE type;
    size_t size;
    void *address;  // null when it failed
  };
  std::vector<Allocation> allocations;  // every AllocatePool call
  std::vector<void *> frees;            // every FreePool call
  std::map<void *, size_t> live;
  uint64_t failAllocationNth = 0;  // the n-th AllocatePool from now fails (0: none)
  // A pool block the test makes itself (as if the library's caller had it).
  void *pool(size_t size);
  void freeAll();

  // ---- Variables
  std::map<std::u16string, std::vector<uint8_t>> variables;
  struct GetVariableCall {
    std::u16string name;
    size_t sizeIn;
    void *buffer;
    EFI_STATUS status;
  };
  std::vector<GetVariableCall> getVariableCalls;

  // ---- Events
  struct CreateEventCall {
    UINT32 type;
    EFI_TPL tpl;
    EFI_EVENT_NOTIFY function;
    const void *context;
    bool hasGroup;
    EFI_GUID group;
  };
  std::vector<CreateEventCall> createEventCalls;  // CreateEvent and CreateEventEx
  struct RegisterNotifyCall {
    EFI_GUID protocol;
    EFI_EVENT event;
  };
  std::vector<RegisterNotifyCall> registerNotifyCalls;
  EFI_STATUS createEventStatus = EFI_SUCCESS;
  EFI_STATUS registerNotifyStatus = EFI_SUCCESS;
  EFI_EVENT nextEvent = reinterpret_cast<EFI_EVENT>(0xE0E0);

  static FakeFirmware &current();

 private:
  static FakeFirmware *current_;
};

// Device paths built from bytes, in exactly-sized heap blocks (ASan catches a
// read past them).
std::vector<uint8_t> node(uint8_t type, uint8_t subType, uint16_t length, uint8_t fill = 0xA5);
std::vector<uint8_t> endNode(uint8_t type = 0x7F);
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts);
std::vector<uint8_t> bytesOf(const EFI_DEVICE_PATH_PROTOCOL *path, size_t size);

bool operator==(const EFI_GUID &a, const EFI_GUID &b);

#include <gtest/gtest.h>

#include <memory>

#include "lib/SupportLib.h"

// Fixture: a fresh FakeFirmware, the library's recorded tables cleared (as in a
// freshly loaded image) and LibInitialize called; pool must not leak.
class LibTest : public ::testing::Test {
 protected:
  static inline const EFI_HANDLE kImageHandle = reinterpret_cast<EFI_HANDLE>(0x1A6E);

  void SetUp() override {
    gImageHandle = nullptr;
    gST = nullptr;
    gBS = nullptr;
    gRT = nullptr;
    ASSERT_EQ(LibInitialize(kImageHandle, &fw.st), EFI_SUCCESS);
  }
  void TearDown() override { EXPECT_TRUE(fw.live.empty()) << fw.live.size() << " pool block(s) leaked"; }

  void release(void *p) { EXPECT_EQ(fw.bs.FreePool(p), EFI_SUCCESS); }

  FakeFirmware fw;
};

// Bytes in an exactly-sized heap block, so that ASan reports any read past them.
class ExactBytes {
 public:
  explicit ExactBytes(const std::vector<uint8_t> &b) : size_(b.size()), p_(new uint8_t[b.size()]) {
    std::copy(b.begin(), b.end(), p_.get());
  }
  const EFI_DEVICE_PATH_PROTOCOL *path() const { return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(p_.get()); }
  uint8_t *data() { return p_.get(); }
  size_t size() const { return size_; }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> p_;
};
