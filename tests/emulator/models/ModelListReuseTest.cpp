// The models whose lists keep their storage from one model of their kind to
// the next (emu/KeptStorage.h): the SMBus host's transactions, the ASF
// controller's writes and its index of the bus's transactions, the boot
// script's entries. A model built after one that filled its lists far beyond
// must hold, and show, what a model built after a light boot holds.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "emu/Platform.h"
#include "emu/Text.h"
#include "models/AsfController.h"
#include "models/BootScriptSave.h"
#include "models/SmbusHc.h"

namespace {

struct Case {
  const char *name;
  // Attaches the models and makes `uses` calls of each kind the case covers.
  std::function<void(emu::Platform &, int uses)> use;
  // What the models hold at the end, through their back doors, and what
  // their records of the boot showed.
  std::function<std::string(emu::Platform &)> state;
};

std::string bytes(const std::vector<uint8_t> &b) { return emu::hexBytes(b); }

void useSmbus(emu::Platform &p, int uses) {
  auto &smbus = p.add<emu::SmbusHc>();
  p.add<emu::AsfController>(smbus);
  EFI_SMBUS_HC_PROTOCOL *hc = smbus.protocol();
  for (int i = 0; i < uses; ++i) {
    // A Push Message the controller takes, one to an address nobody answers,
    // and a read of the boot options.
    uint8_t push[] = {
        emu::AsfController::kSubPushOnce, 0x10, 0x0F, 0x6F, 0x00, 0x68, 0x10, 0xFF, 0xFF, 0x22, 0x00, 0x40,
        static_cast<uint8_t>(i)};
    UINTN length = 0;
    EFI_SMBUS_DEVICE_ADDRESS asf{.SmbusDeviceAddress = emu::AsfController::kAddress};
    EFI_SMBUS_DEVICE_ADDRESS nobody{.SmbusDeviceAddress = 0x2A};
    // A boot of an even count sends to nobody first: its bus indices of the
    // controller's transactions are not those of an odd count's.
    for (bool toAsf : {uses % 2 != 0, uses % 2 == 0}) {
      length = sizeof push;
      hc->Execute(hc, toAsf ? asf : nobody, emu::AsfController::kCmdMessaging, EfiSmbusWriteBlock, !toAsf, &length,
                  push);
    }
    uint8_t reply[32] = {};
    length = sizeof reply;
    hc->Execute(hc, asf, emu::AsfController::kCmdBootOptions, EfiSmbusReadBlock, FALSE, &length, reply);
  }
}

std::string smbusState(emu::Platform &p) {
  std::ostringstream s;
  auto *asf = p.find<emu::AsfController>();
  for (const auto &t : p.find<emu::SmbusHc>()->transactions()) {
    s << "transaction " << t.index << " " << int(t.address) << " " << int(t.command) << " " << bytes(t.written) << " "
      << bytes(t.read) << " " << t.status << " " << asf->describe(t).second.dump() << "\n";
  }
  for (const auto &m : asf->writes())
    s << "write " << m.asfIndex << " " << int(m.command) << " " << bytes(m.data) << " " << m.accepted << "\n";
  for (const auto &r : p.trace().ofKind("smbus.execute")) s << "record " << r->text << "\n";
  return s.str();
}

void useBootScript(emu::Platform &p, int uses) {
  auto &script = p.add<emu::BootScriptSave>();
  auto *proto =
      static_cast<EFI_BOOT_SCRIPT_SAVE_PROTOCOL *>(p.handleProtocol(script.handle(), gEfiBootScriptSaveProtocolGuid));
  for (int i = 0; i < uses; ++i) {
    uint32_t units[3] = {0x11111111u * static_cast<uint32_t>(i % 15 + 1), 2, 3};
    uint32_t data = 0x80000000u, mask = 0x7FFFFFFFu;
    proto->Write(proto, EFI_ACPI_S3_RESUME_SCRIPT_TABLE, EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE,
                 EfiBootScriptWidthUint32, static_cast<UINT64>(0x02000000 + 4 * (i % 64)), static_cast<UINTN>(3),
                 units);
    proto->Write(proto, EFI_ACPI_S3_RESUME_SCRIPT_TABLE, EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE,
                 EfiBootScriptWidthUint32, static_cast<UINT64>(0x020000D0), &data, &mask);
    proto->Write(proto, EFI_ACPI_S3_RESUME_SCRIPT_TABLE, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE, EfiBootScriptWidthUint8,
                 static_cast<UINT64>(0xFED00000 + i), static_cast<UINTN>(2), units);
  }
  script.replay();
}

std::string bootScriptState(emu::Platform &p) {
  std::ostringstream s;
  auto *script = p.find<emu::BootScriptSave>();
  for (const auto &e : script->entries()) s << "entry " << script->entryText(e) << " " << bytes(e.mask) << "\n";
  for (auto *kind : {"bootscript.write", "bootscript.replay"})
    for (const auto &r : p.trace().ofKind(kind)) s << "record " << r->text << "\n";
  return s.str();
}

const Case kCases[] = {
    {"SmbusHostAndAsfController", useSmbus, smbusState},
    {"BootScriptSave", useBootScript, bootScriptState},
};

class ModelListReuse : public ::testing::TestWithParam<Case> {};

TEST_P(ModelListReuse, AModelAfterOneThatFilledItsListsHoldsWhatOneAfterALightBootHolds) {
  const Case &c = GetParam();
  auto boot = [&](int uses) {
    emu::Platform p;
    c.use(p, uses);
    std::string s = c.state(p);
    EXPECT_TRUE(p.violations().empty());
    return s;
  };
  const std::string light = boot(3);
  EXPECT_FALSE(light.empty());
  boot(300);
  EXPECT_EQ(boot(3), light);
}

INSTANTIATE_TEST_SUITE_P(Models, ModelListReuse, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
