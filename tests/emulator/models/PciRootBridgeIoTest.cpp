// The root-bridge model on its own: units that do not start on their width
// are refused with EFI_INVALID_PARAMETER and reported as the caller's
// mistake; aligned units of every width go through quietly.
#include "PlatformTest.h"
#include "models/PciRootBridgeIo.h"

namespace {

// Root-bridge PCI address: bus << 24 | device << 16 | function << 8 | register.
constexpr uint64_t pciAt(uint32_t reg) { return uint64_t{0x1F} << 16 | 3u << 8 | reg; }
constexpr uint64_t kMem = 0xFED00000;

struct UnitCase {
  const char *name;
  bool pci, write;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH width;
  uint64_t address;
  bool misaligned;
};

void PrintTo(const UnitCase &c, std::ostream *os) { *os << c.name; }

class RootBridgeUnits : public PlatformTest, public ::testing::WithParamInterface<UnitCase> {
 protected:
  emu::PciRootBridgeIo &bridge = platform.add<emu::PciRootBridgeIo>();
};

TEST_P(RootBridgeUnits, MisalignedUnitIsRefusedAndReported) {
  const UnitCase &c = GetParam();
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *rb = bridge.protocol();
  uint64_t buffer = 0x1122334455667788ull;
  auto &access = c.pci ? (c.write ? rb->Pci.Write : rb->Pci.Read) : (c.write ? rb->Mem.Write : rb->Mem.Read);
  EFI_STATUS st = access(rb, c.width, c.address, 1, &buffer);
  auto found = platform.takeViolations("rootbridge.misaligned");
  if (c.misaligned) {
    EXPECT_EQ(st, EFI_INVALID_PARAMETER);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].image, "platform");
    EXPECT_NE(found[0].message.find("not a multiple of"), std::string::npos) << found[0].message;
  } else {
    EXPECT_EQ(st, EFI_SUCCESS);
    EXPECT_TRUE(found.empty()) << found[0].message;
  }
  // The access itself is traced either way, with the status it got.
  auto kind = std::string("rootbridge.") + (c.pci ? "pci" : "mem") + (c.write ? "-write" : "-read");
  ASSERT_EQ(platform.trace().ofKind(kind).size(), 1u);
  EXPECT_EQ(platform.trace().ofKind(kind)[0]->data()["status"], emu::statusName(st));
}

INSTANTIATE_TEST_SUITE_P(
    Model, RootBridgeUnits,
    ::testing::Values(UnitCase{"PciDwordAtOffset2", true, false, EfiPciWidthUint32, pciAt(0x02), true},
                      UnitCase{"PciWordAtOffset1", true, true, EfiPciWidthUint16, pciAt(0x41), true},
                      UnitCase{"PciQwordAtOffset4", true, false, EfiPciWidthUint64, pciAt(0x44), true},
                      UnitCase{"PciWordAtOffset2", true, false, EfiPciWidthUint16, pciAt(0x02), false},
                      UnitCase{"PciByteAnywhere", true, true, EfiPciWidthUint8, pciAt(0x43), false},
                      UnitCase{"MemDwordAtOffset2", false, false, EfiPciWidthUint32, kMem + 2, true},
                      UnitCase{"MemQwordAtOffset4", false, true, EfiPciWidthUint64, kMem + 4, true},
                      UnitCase{"MemDwordAligned", false, true, EfiPciWidthUint32, kMem + 8, false}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
