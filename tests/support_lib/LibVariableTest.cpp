// LibReadVariable: the caller's pool buffer grows to the variable's size.
#include <cstring>

#include "FakeFirmware.h"

namespace {

constexpr EFI_GUID kVendor = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};

// Byte i is i * 7 + 1 modulo 256: 1, 8, 15, and on to 253 at index 36, then 4 at index 37.
// Neighbours differ, so shifted or missing data shows up in a memcmp. A shorter pattern is a
// prefix of a longer one.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 1);
  return v;
}

using LibReadVariableTest = LibTest;

TEST_F(LibReadVariableTest, NoBufferAllocatesTheVariablesSize) {
  fw.variables[u"Setup"] = pattern(100);
  VOID *buffer = nullptr;
  UINTN size = 12345;  // ignored: no buffer means size 0
  ASSERT_EQ(LibReadVariable(u"Setup", &kVendor, nullptr, &size, &buffer), EFI_SUCCESS);

  // The first call, with size 0, only learns that 100 bytes are needed; the second fills the new
  // block.
  ASSERT_EQ(fw.getVariableCalls.size(), 2u);
  EXPECT_EQ(fw.getVariableCalls[0].sizeIn, 0u);
  EXPECT_EQ(fw.getVariableCalls[0].status, EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(fw.allocations.size(), 1u);
  EXPECT_EQ(fw.allocations[0].size, 100u);
  // The data is read straight into the block the caller receives, with no copy in between.
  EXPECT_EQ(fw.getVariableCalls[1].buffer, buffer);
  EXPECT_EQ(size, 100u);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::memcmp(buffer, pattern(100).data(), 100), 0);
  release(buffer);
}

TEST_F(LibReadVariableTest, SmallBufferIsFreedAndReplaced) {
  fw.variables[u"Setup"] = pattern(100);
  // The starting buffer has to be a pool block, because the read frees it when it is too small.
  VOID *old = fw.pool(10);
  VOID *buffer = old;
  UINTN size = 10;
  ASSERT_EQ(LibReadVariable(u"Setup", &kVendor, nullptr, &size, &buffer), EFI_SUCCESS);
  // Comparing the whole list shows that the old block is freed exactly once and that nothing else
  // is freed.
  EXPECT_EQ(fw.frees, std::vector<void *>{old});
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(fw.live.count(buffer), 1u);
  EXPECT_EQ(fw.live[buffer], 100u);
  release(buffer);
}

TEST_F(LibReadVariableTest, BufferLargeEnoughIsReused) {
  fw.variables[u"Setup"] = pattern(16);
  VOID *mine = fw.pool(32);
  VOID *buffer = mine;
  UINTN size = 32;
  UINT32 attributes = 0;
  ASSERT_EQ(LibReadVariable(u"Setup", &kVendor, &attributes, &size, &buffer), EFI_SUCCESS);
  EXPECT_EQ(buffer, mine);
  // On entry size is the buffer's capacity, 32; on success it is the length of the data, 16. A
  // caller that passes it on to another read therefore offers 16 bytes, although the block holds
  // 32.
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(fw.getVariableCalls.size(), 1u);
  EXPECT_TRUE(fw.allocations.empty());
  release(buffer);
}

// The same buffer carried through reads of several variables grows as needed.
TEST_F(LibReadVariableTest, BufferCarriedAcrossReadsGrows) {
  fw.variables[u"A"] = pattern(8);
  fw.variables[u"B"] = pattern(40);
  VOID *buffer = nullptr;
  UINTN size = 0;
  ASSERT_EQ(LibReadVariable(u"A", &kVendor, nullptr, &size, &buffer), EFI_SUCCESS);
  EXPECT_EQ(size, 8u);
  // Goes in with the 8-byte block and the size of 8 left by the first read. As 40 bytes do not
  // fit, the block is replaced.
  ASSERT_EQ(LibReadVariable(u"B", &kVendor, nullptr, &size, &buffer), EFI_SUCCESS);
  EXPECT_EQ(size, 40u);
  EXPECT_EQ(std::memcmp(buffer, pattern(40).data(), 40), 0);
  EXPECT_EQ(fw.live.size(), 1u);  // the 8-byte block was freed
  release(buffer);
}

TEST_F(LibReadVariableTest, AbsentVariableReturnsNotFoundWithoutAllocating) {
  VOID *buffer = nullptr;
  UINTN size = 0;
  EXPECT_EQ(LibReadVariable(u"Missing", &kVendor, nullptr, &size, &buffer), EFI_NOT_FOUND);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_TRUE(fw.allocations.empty());
}

// The old buffer is gone and the caller is left with null, never a freed pointer.
TEST_F(LibReadVariableTest, AllocationFailureReturnsOutOfResources) {
  fw.variables[u"Setup"] = pattern(100);
  VOID *buffer = fw.pool(10);
  UINTN size = 10;
  // Makes the read's first allocation fail, which is the 100-byte replacement for the 10-byte
  // block.
  fw.failAllocationNth = 1;
  EXPECT_EQ(LibReadVariable(u"Setup", &kVendor, nullptr, &size, &buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(buffer, nullptr);
  // Only the sizing call took place: with no block to fill, the variable is not asked for again.
  EXPECT_EQ(fw.getVariableCalls.size(), 1u);
  // The 10-byte block is released even though its replacement never came, so the caller has
  // nothing left to free.
  EXPECT_TRUE(fw.live.empty());
}

TEST_F(LibReadVariableTest, NullSizeOrBufferAddressIsInvalid) {
  VOID *buffer = nullptr;
  UINTN size = 0;
  EXPECT_EQ(LibReadVariable(u"Setup", &kVendor, nullptr, nullptr, &buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LibReadVariable(u"Setup", &kVendor, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
  // Both null addresses are turned down before the firmware is asked for anything.
  EXPECT_TRUE(fw.getVariableCalls.empty());
}

}  // namespace
