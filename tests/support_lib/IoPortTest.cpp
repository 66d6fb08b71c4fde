// 16-bit port I/O goes to the hardware backend as 2-byte accesses; the host
// backend is pointed at a recording stand-in for the platform's bus.
#include "FakeFirmware.h"
#include "lib/HostHooks.h"

extern "C" EMU_HOST_HOOKS *gEmuHostHooks;

namespace {

struct Access {
  bool write;
  UINT16 port;
  UINT8 width;
  UINT32 value;
};
std::vector<Access> gAccesses;

UINT32 EFIAPI RecordRead(VOID *, UINT16 port, UINT8 width) {
  gAccesses.push_back({false, port, width, 0});
  return 0xABCD1234u;  // wider than 16 bits: the library must keep the low half
}
VOID EFIAPI RecordWrite(VOID *, UINT16 port, UINT8 width, UINT32 value) {
  gAccesses.push_back({true, port, width, value});
}

class LibIoPort : public ::testing::Test {
 protected:
  void SetUp() override {
    gAccesses.clear();
    hooks_ = {.Version = EMU_HOST_HOOKS_VERSION,
              .Context = nullptr,
              .IoRead = RecordRead,
              .IoWrite = RecordWrite,
              .MmioRead = nullptr,
              .MmioWrite = nullptr};
    gEmuHostHooks = &hooks_;
  }
  void TearDown() override { gEmuHostHooks = nullptr; }
  EMU_HOST_HOOKS hooks_{};
};

TEST_F(LibIoPort, Read16IsOneWordRead) {
  EXPECT_EQ(LibIoRead16(0x400), 0x1234);
  ASSERT_EQ(gAccesses.size(), 1u);
  EXPECT_FALSE(gAccesses[0].write);
  EXPECT_EQ(gAccesses[0].port, 0x400);
  EXPECT_EQ(gAccesses[0].width, 2);
}

TEST_F(LibIoPort, Write16IsOneWordWriteAndReturnsTheValue) {
  EXPECT_EQ(LibIoWrite16(0x402, 0x0120), 0x0120);
  ASSERT_EQ(gAccesses.size(), 1u);
  EXPECT_TRUE(gAccesses[0].write);
  EXPECT_EQ(gAccesses[0].port, 0x402);
  EXPECT_EQ(gAccesses[0].width, 2);
  EXPECT_EQ(gAccesses[0].value, 0x0120u);
}

}  // namespace
