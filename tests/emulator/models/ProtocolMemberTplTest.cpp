// The platform's protocol members keep UEFI's rule for protocol interface
// functions: callable up to TPL_NOTIFY. A call at TPL_NOTIFY is quiet; one at
// TPL_HIGH_LEVEL (where an interrupt handler or a lock runs) is a
// "tpl.restricted" violation naming the member, and the call still goes ahead.
#include <functional>
#include <string>

#include "PlatformTest.h"
#include "models/PciIo.h"
#include "models/PciRootBridgeIo.h"
#include "models/SmbusHc.h"

namespace {

// Runs one parameterised test over a table of protocol calls, each held as a lambda that takes the
// fixture. The fixture attaches the SMBus host, root bridge and PCI I/O models to its platform and
// looks up the PCI I/O interface in its constructor. For each entry the test runs the same lambda
// twice through callAt, first at TPL_NOTIFY and then at TPL_HIGH_LEVEL. The lambdas drop the
// status each call returns, so the verdict rests on the restriction violations alone.
class MemberTpl;

struct Member {
  const char *name;  // as the violation names it
  // Takes the fixture as an argument because the table is built before any fixture exists.
  std::function<void(MemberTpl &)> call;
};

// GoogleTest finds this by argument-dependent lookup, so a failure shows the member's name instead
// of the struct's raw bytes.
void PrintTo(const Member &c, std::ostream *os) { *os << c.name; }

class MemberTpl : public PlatformTest, public ::testing::WithParamInterface<Member> {
 public:
  // The root bridge's address of a register of the function at 0:1F.3.
  static constexpr uint64_t kRegister = uint64_t{0x1F} << 16 | 3u << 8 | 0x40;

  emu::SmbusHc &smbus = platform.add<emu::SmbusHc>();
  emu::PciRootBridgeIo &bridge = platform.add<emu::PciRootBridgeIo>();
  emu::PciIo &pciIo = platform.add<emu::PciIo>();
  EFI_PCI_IO_PROTOCOL *function = nullptr;
  uint8_t buffer[32] = {};
  UINTN length = 1;

  MemberTpl() {
    void *iface = nullptr;
    // A failed lookup that leaves iface null leaves function null too; the test body checks for
    // that, since a fatal assertion cannot be used in a constructor.
    platform.bootServices()->HandleProtocol(pciIo.publish({0, 0x1F, 3}), &gEfiPciIoProtocolGuid, &iface);
    function = static_cast<EFI_PCI_IO_PROTOCOL *>(iface);
  }

 protected:
  // Calls the member at `tpl`; returns the restriction violations it caused.
  std::vector<emu::Violation> callAt(EFI_TPL tpl) {
    EFI_TPL old = platform.raiseTpl(tpl);
    GetParam().call(*this);
    // Back to the old level before returning, so the second callAt of a test starts from the same
    // level as the first.
    platform.restoreTpl(old);
    return platform.takeViolations("tpl.restricted");
  }
};

EFI_SMBUS_DEVICE_ADDRESS slave() {
  EFI_SMBUS_DEVICE_ADDRESS a{};
  a.SmbusDeviceAddress = 0x40;
  return a;
}

EFI_STATUS EFIAPI ignoreNotify(EFI_SMBUS_DEVICE_ADDRESS, UINTN) { return EFI_SUCCESS; }

TEST_P(MemberTpl, AllowedUpToTplNotifyAndAViolationAbove) {
  // Fatal, because the PCI I/O lambdas dereference this pointer.
  ASSERT_NE(function, nullptr);
  EXPECT_TRUE(callAt(TPL_NOTIFY).empty());
  auto above = callAt(TPL_HIGH_LEVEL);
  // Fatal, because the next line indexes the first element.
  ASSERT_EQ(above.size(), 1u);
  EXPECT_EQ(above[0].message, std::string(GetParam().name) + " called at TPL_HIGH_LEVEL; allowed up to TPL_NOTIFY");
}

INSTANTIATE_TEST_SUITE_P(
    Members, MemberTpl,
    ::testing::Values(
        Member{"EFI_SMBUS_HC_PROTOCOL.Execute",
               [](MemberTpl &t) {
                 // Execute gets a pointer to the length and the lambda runs twice per test, so
                 // each call sets it afresh.
                 t.length = 1;
                 t.smbus.protocol()->Execute(t.smbus.protocol(), slave(), 0x03, EfiSmbusWriteBlock, FALSE, &t.length,
                                             t.buffer);
               }},
        Member{"EFI_SMBUS_HC_PROTOCOL.ArpDevice",
               [](MemberTpl &t) { t.smbus.protocol()->ArpDevice(t.smbus.protocol(), TRUE, nullptr, nullptr); }},
        Member{"EFI_SMBUS_HC_PROTOCOL.GetArpMap",
               [](MemberTpl &t) {
                 UINTN n = 0;
                 EFI_SMBUS_DEVICE_MAP *map = nullptr;
                 t.smbus.protocol()->GetArpMap(t.smbus.protocol(), &n, &map);
               }},
        Member{"EFI_SMBUS_HC_PROTOCOL.Notify",
               [](MemberTpl &t) { t.smbus.protocol()->Notify(t.smbus.protocol(), slave(), 1, ignoreNotify); }},
        Member{"EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.Pci.Read",
               [](MemberTpl &t) {
                 auto *rb = t.bridge.protocol();
                 // kRegister works out to 0x1F0340: device 0x1F, function 3, register 0x40 on bus
                 // 0.
                 rb->Pci.Read(rb, EfiPciWidthUint8, MemberTpl::kRegister, 1, t.buffer);
               }},
        Member{"EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.Pci.Write",
               [](MemberTpl &t) {
                 auto *rb = t.bridge.protocol();
                 rb->Pci.Write(rb, EfiPciWidthUint8, MemberTpl::kRegister, 1, t.buffer);
               }},
        Member{"EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.Mem.Read",
               [](MemberTpl &t) {
                 auto *rb = t.bridge.protocol();
                 rb->Mem.Read(rb, EfiPciWidthUint32, 0xFED00000, 1, t.buffer);
               }},
        Member{"EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL.Mem.Write",
               [](MemberTpl &t) {
                 auto *rb = t.bridge.protocol();
                 rb->Mem.Write(rb, EfiPciWidthUint32, 0xFED00000, 1, t.buffer);
               }},
        Member{"EFI_PCI_IO_PROTOCOL.Pci.Read",
               [](MemberTpl &t) { t.function->Pci.Read(t.function, EfiPciIoWidthUint8, 0x08, 1, t.buffer); }},
        Member{"EFI_PCI_IO_PROTOCOL.Pci.Write",
               [](MemberTpl &t) { t.function->Pci.Write(t.function, EfiPciIoWidthUint8, 0x40, 1, t.buffer); }},
        Member{"EFI_PCI_IO_PROTOCOL.GetLocation",
               [](MemberTpl &t) {
                 UINTN s, b, d, f;
                 t.function->GetLocation(t.function, &s, &b, &d, &f);
               }}),
    [](const auto &info) {
      // GoogleTest allows only letters, digits and underscores in these names, so
      // "EFI_PCI_IO_PROTOCOL.Pci.Read" becomes "EFI_PCI_IO_PROTOCOL_Pci_Read".
      std::string n = info.param.name;
      for (char &c : n)
        if (c == '.') c = '_';
      return n;
    });

}  // namespace
