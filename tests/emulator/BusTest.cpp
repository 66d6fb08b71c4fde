// Buses: unclaimed accesses, claimed ranges, and PCI configuration space
// through mechanism 1 (0xCF8/0xCFC) and directly.
#include <functional>

#include "PlatformTest.h"
#include "emu/FaultPoint.h"
#include "emu/Trace.h"
#include "models/AcpiPm1.h"

namespace {

// Checks the platform's port, MMIO and PCI buses by making accesses as firmware would and
// comparing the result with device state and the trace. LatchPort keeps the last value written,
// whatever the port or width, so a test can tell which claimant an access reached and what the bus
// itself masked. The Buses fixture attaches one configuration space at bus 0, device 0x1F,
// function 3. Tests reach it through the 0xCF8/0xCFC pair or directly through pci(), then look
// behind the bus with peek.
class LatchPort : public emu::IoDevice {
 public:
  uint32_t value = 0;
  uint32_t ioRead(uint16_t, unsigned) override { return value; }
  void ioWrite(uint16_t, unsigned, uint32_t v) override { value = v; }
};

class Buses : public PlatformTest {
 protected:
  emu::PciConfigSpace fn{0x8086, 0x1234};
  void SetUp() override {
    fn.setWritable(0x40, 4);          // a scratch dword
    fn.setWritable(0x04, 2, 0x0007);  // command: I/O, memory, bus master
    platform.pci().attach({.bus = 0, .device = 0x1F, .function = 3}, &fn, "test-fn");
  }
  // Builds the mechanism 1 address: bit 31 enables, the bus starts at bit 16, the device at 11,
  // the function at 8. The low two register bits are dropped because the offset from 0xCFC picks
  // the byte instead. For example, cf8(0, 0x1F, 3, 0x40) is 0x8000FB40.
  static uint32_t cf8(uint8_t bus, uint8_t dev, uint8_t fn, uint8_t reg) {
    return 0x80000000u | bus << 16 | dev << 11 | fn << 8 | (reg & 0xFC);
  }
};

TEST_F(Buses, UnclaimedPortReadsAllOnesAndIsTraced) {
  struct Case {
    unsigned width;
    uint32_t expected;
  };
  for (Case c : {Case{1, 0xFF}, Case{2, 0xFFFF}, Case{4, 0xFFFFFFFF}}) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(platform.io().read(0x80, c.width), c.expected);
  }
  auto reads = platform.trace().ofKind("io.read");
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0]->data()["port"], 0x80);
  EXPECT_EQ(reads[0]->data()["claimed"], false);
  EXPECT_TRUE(platform.violations().empty()) << "not strict: no violation";
}

class StrictBuses : public PlatformTest {
 protected:
  StrictBuses() : PlatformTest(emu::PlatformOptions{.strictBus = true}) {}
};

TEST_F(StrictBuses, UnclaimedAccessIsAViolation) {
  platform.io().write(0x80, 1, 0x12);
  // Port and MMIO accesses report under the same kind, hence two violations for one of each.
  platform.mmio().read(0xFED00000, 4);
  EXPECT_EQ(expectViolation("bus.unclaimed").size(), 2u);
}

TEST_F(Buses, ClaimedPortsReachTheDeviceLaterClaimsWin) {
  LatchPort first, second;
  platform.io().map(0x400, 4, &first, "first");
  platform.io().map(0x402, 2, &second, "second");
  platform.io().write(0x400, 2, 0x1234);
  // Both claims cover 0x402 and the later one takes it, so first must still hold 0x1234.
  platform.io().write(0x402, 2, 0xBEEF);
  EXPECT_EQ(first.value, 0x1234u);
  EXPECT_EQ(second.value, 0xBEEFu);
  EXPECT_EQ(platform.io().read(0x400, 1), 0x34u) << "read masked to its width";
  platform.io().unmap(&second);
  // With second gone, the port falls back to first's claim on 0x400-0x403 rather than becoming
  // unclaimed.
  platform.io().write(0x402, 2, 0x5555);
  EXPECT_EQ(first.value, 0x5555u);
}

TEST_F(Buses, Mechanism1ReachesConfigurationSpaceWithEveryWidth) {
  auto &io = platform.io();
  io.write(0xCF8, 4, cf8(0, 0x1F, 3, 0x00));
  EXPECT_EQ(io.read(0xCF8, 4), cf8(0, 0x1F, 3, 0x00)) << "address register reads back";
  EXPECT_EQ(io.read(0xCFC, 4), 0x12348086u);
  // The dword is device ID 0x1234 above vendor ID 0x8086: 0xCFE is offset 2, the upper half, and
  // 0xCFD is offset 1, the byte 0x80.
  EXPECT_EQ(io.read(0xCFE, 2), 0x1234u);
  EXPECT_EQ(io.read(0xCFD, 1), 0x80u);

  io.write(0xCF8, 4, cf8(0, 0x1F, 3, 0x40));
  io.write(0xCFC, 4, 0xA1B2C3D4);
  // Offset 3 replaces the top byte alone: 0xA1B2C3D4 becomes 0x11B2C3D4.
  io.write(0xCFF, 1, 0x11);
  EXPECT_EQ(fn.peek(0x40, 4), 0x11B2C3D4u);

  io.write(0xCF8, 4, cf8(0, 0x1F, 3, 0x04));
  io.write(0xCFC, 2, 0xFFFF);
  EXPECT_EQ(fn.peek(0x04, 2), 0x0007u) << "read-only bits keep their value";

  auto pci = platform.trace().ofKind("pci.write");
  ASSERT_FALSE(pci.empty());
  EXPECT_EQ(pci[0]->data()["device"], 0x1F);
  EXPECT_EQ(pci[0]->data()["function"], 3);
  EXPECT_EQ(pci[0]->data()["register"], 0x40);
  EXPECT_EQ(pci[0]->data()["width"], 4);
}

TEST_F(Buses, Mechanism1WithoutEnableOrAbsentDeviceReadsAllOnes) {
  auto &io = platform.io();
  // The address names the function that is present, so the all ones can come only from the cleared
  // enable bit.
  io.write(0xCF8, 4, cf8(0, 0x1F, 3, 0x00) & 0x7FFFFFFF);
  EXPECT_EQ(io.read(0xCFC, 4), 0xFFFFFFFFu);
  io.write(0xCF8, 4, cf8(0, 0x02, 0, 0x00));
  EXPECT_EQ(io.read(0xCFC, 2), 0xFFFFu);
  EXPECT_EQ(platform.pci().read({.bus = 1, .device = 0, .function = 0}, 0, 4), 0xFFFFFFFFu);
}

// Port accesses of a model that can fail them are fault points, one pass per
// access: a failed read gets all ones (nobody answered), a failed write is lost.
TEST_F(Buses, PortAccessesOfModelsThatCanFailAreFaultPoints) {
  auto &pm1 = platform.add<emu::AcpiPm1>(emu::AcpiPm1::PWRBTN_STS, emu::AcpiPm1::PWRBTN_EN);
  auto &io = platform.io();
  // The configuration reads in the table below rely on this latched address, so it has to be set
  // before the loop.
  io.write(0xCF8, 4, cf8(0, 0x1F, 3, 0x40));
  fn.poke(0x40, 4, 0x01020304);
  struct {
    const char *point;
    std::function<uint32_t()> access;  // the access made to fail; returns what a read got
    uint32_t got;
    std::function<bool()> unchanged;  // a failed write left the device alone
  } cases[] = {
      {"PciMechanism1.ConfigRead", [&] { return io.read(0xCFC, 4); }, 0xFFFFFFFF, [] { return true; }},
      {"PciMechanism1.ConfigRead", [&] { return io.read(0xCFE, 1); }, 0xFF, [] { return true; }},
      {"AcpiPm1.Read", [&] { return io.read(emu::AcpiPm1::kPm1Sts, 2); }, 0xFFFF, [] { return true; }},
      {"AcpiPm1.Write", [&] { return io.write(emu::AcpiPm1::kPm1En, 2, 0), 0u; }, 0,
       [&] { return pm1.pm1En() == emu::AcpiPm1::PWRBTN_EN; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.point);
    // Passes are numbered from zero, so the count so far is the index of the next one; arming it
    // fails exactly the access made below.
    size_t pass = platform.faults().passCount();
    platform.faults().failPass(pass);
    EXPECT_EQ(c.access(), c.got);
    EXPECT_TRUE(c.unchanged());
    ASSERT_EQ(platform.faults().passCount(), pass + 1) << "one pass per access";
    EXPECT_EQ(platform.faults().passes()[pass].point, c.point);
    EXPECT_EQ(platform.trace().ofKind("fault.inject").back()->data()["what"], platform.faults().passes()[pass].what);
  }
  // Without a fault the same accesses reach the devices, each a pass; the
  // address register (the chipset's own) and configuration writes are not points.
  size_t before = platform.faults().passCount();
  EXPECT_EQ(io.read(0xCFC, 4), 0x01020304u);
  EXPECT_EQ(io.read(emu::AcpiPm1::kPm1Sts, 2), emu::AcpiPm1::PWRBTN_STS);
  io.write(0xCF8, 4, cf8(0, 0x1F, 3, 0x40));
  io.write(0xCFC, 4, 0x05060708);
  EXPECT_EQ(fn.peek(0x40, 4), 0x05060708u);
  // The two passes are the configuration read and the PM1 status read.
  EXPECT_EQ(platform.faults().passCount(), before + 2);
}

TEST_F(Buses, MisalignedConfigurationAccessIsAViolation) {
  // The function is present, so the refusal comes from 0x41 not being a multiple of the 2-byte
  // width.
  EXPECT_EQ(platform.pci().read({.bus = 0, .device = 0x1F, .function = 3}, 0x41, 2), 0xFFFFu);
  expectViolation("pci.misaligned");
}

TEST_F(Buses, ConfigSpaceResetRestoresPowerOnValues) {
  // Gives the reset a value that differs from what the write below leaves, so there is something
  // to undo.
  fn.setPowerOn(0x40, 4, 0x00000001);
  platform.pci().write({.bus = 0, .device = 0x1F, .function = 3}, 0x40, 4, 0xFFFFFFFF);
  EXPECT_EQ(fn.peek(0x40, 4), 0xFFFFFFFFu);
  fn.resetToPowerOn();
  EXPECT_EQ(fn.peek(0x40, 4), 1u);
  EXPECT_EQ(fn.peek(0x00, 2), 0x8086u);
}

}  // namespace
