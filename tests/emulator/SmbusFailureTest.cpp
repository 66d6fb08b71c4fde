// The SMBus host controller fails a transaction with each status a real one
// reports: EFI_DEVICE_ERROR and EFI_TIMEOUT before the device sees it,
// EFI_CRC_ERROR after it answered; the caller's buffer and length are left
// alone, the failure is traced, and the next transaction goes through. A reply
// longer than the caller's buffer is refused, or (a lax host) truncated with
// the device's whole count reported.
#include <algorithm>

#include "PlatformTest.h"
#include "models/SmbusHc.h"

namespace {

// Replies 3 bytes to every read; counts what reaches it.
struct Responder : emu::SmbusDevice {
  int seen = 0;
  bool transact(emu::SmbusTransaction &t) override {
    ++seen;
    if (t.operation == EfiSmbusReadBlock) t.read = {0x11, 0x22, 0x33};
    return true;
  }
};

struct HostFailure {
  const char *name;
  EFI_STATUS status;
  bool deviceTakesPart;
};

class SmbusBus : public PlatformTest {
 protected:
  SmbusBus() { bus.attach(0x40, &device, "responder"); }
  ~SmbusBus() override { bus.detach(&device); }

  EFI_STATUS readBlock(UINTN &length, uint8_t *buffer) {
    EFI_SMBUS_DEVICE_ADDRESS address{};
    address.SmbusDeviceAddress = 0x40;
    return bus.protocol()->Execute(bus.protocol(), address, 0x03, EfiSmbusReadBlock, FALSE, &length, buffer);
  }

  emu::SmbusHc &bus = platform.add<emu::SmbusHc>();
  Responder device;
};

class SmbusFailures : public SmbusBus, public ::testing::WithParamInterface<HostFailure> {};

TEST_P(SmbusFailures, FailsThatTransactionOnlyAndLeavesTheBufferAlone) {
  bus.failExecute(2, emu::FaultPlan::once(GetParam().status));
  uint8_t buffer[32];
  UINTN length = sizeof buffer;
  ASSERT_EQ(readBlock(length, buffer), EFI_SUCCESS);  // transaction 1
  ASSERT_EQ(device.seen, 1);

  std::fill(std::begin(buffer), std::end(buffer), 0xEE);
  length = sizeof buffer;
  EXPECT_EQ(readBlock(length, buffer), GetParam().status);  // transaction 2
  EXPECT_EQ(length, sizeof buffer);
  EXPECT_TRUE(std::all_of(std::begin(buffer), std::end(buffer), [](uint8_t b) { return b == 0xEE; }));
  EXPECT_EQ(device.seen, GetParam().deviceTakesPart ? 2 : 1);
  EXPECT_EQ(bus.transactions().back().status, GetParam().status);
  EXPECT_EQ(platform.trace().ofKind("fault.inject").size(), 1u);

  EXPECT_EQ(readBlock(length, buffer), EFI_SUCCESS);  // transaction 3
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(buffer[0], 0x11);
}

INSTANTIATE_TEST_SUITE_P(Statuses, SmbusFailures,
                         ::testing::Values(HostFailure{"DeviceError", EFI_DEVICE_ERROR, false},
                                           HostFailure{"Timeout", EFI_TIMEOUT, false},
                                           HostFailure{"CrcError", emu::kEfiCrcError, true}),
                         [](const auto &info) { return std::string(info.param.name); });

struct LongRead {
  const char *name;
  bool lax;
  UINTN bufferBytes;
  EFI_STATUS status;
  UINTN length;   // *Length afterwards
  size_t copied;  // bytes of the reply in the buffer
};

TEST_F(SmbusBus, LongReadRefusedOrTruncatedByTheHost) {
  static constexpr LongRead kCases[] = {
      {"fits", false, 3, EFI_SUCCESS, 3, 3},
      {"fits, lax host", true, 3, EFI_SUCCESS, 3, 3},
      {"too long", false, 2, EFI_BUFFER_TOO_SMALL, 3, 0},
      {"too long, lax host", true, 2, EFI_SUCCESS, 3, 2},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    bus.setLaxLongReads(c.lax);
    uint8_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    UINTN length = c.bufferBytes;
    EXPECT_EQ(readBlock(length, buffer), c.status);
    EXPECT_EQ(length, c.length);
    const uint8_t reply[] = {0x11, 0x22, 0x33};
    for (size_t i = 0; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], i < c.copied ? reply[i] : 0xEE) << "byte " << i;
  }
}

}  // namespace
