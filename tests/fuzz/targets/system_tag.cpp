// The card reader's platform data: the system tag and the enable setting in
// the data store (any bytes, or missing), the typed records and the subsystem
// IDs; and the controller itself: its revision and, past it, its device IDs,
// subsystem IDs, the hiding device's power-on value, and the IEEE 1394 (OHCI)
// function with its BAR (32 or 64 bits, any base). Either CardBridge build
// boots: the notebook's (no 1394 function) or the board's with the 1394
// function, which derives the node's EUI-64 from the system tag and programs
// it. CardBridge binds to the controller and programs it; S3 resume replays.
#include "FuzzBoot.h"
#include "models/BootScriptSave.h"
#include "models/CardReader.h"
#include "models/CardReaderPlatform.h"
#include "models/PciIo.h"
#include "models/PciRootBridgeIo.h"

namespace {
// None of the notebook's models (compiled with none): the card reader, its
// data protocols and the PCI I/O handles are attached below, from the input.
const char *kNotebook = R"({
  "steps": [{"dispatch": "CardBridge"}, {"connect": "all"}, {"signal": "S3Flush"}, {"s3Resume": {}}]
})";
const char *kBoard = R"({
  "steps": [{"dispatch": "CardBridgeTestBoard"}, {"connect": "all"}, {"signal": "S3Flush"}, {"s3Resume": {}}]
})";
constexpr uint32_t kItemEnable = 1553, kItemSystemTag = 9752;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fwsim::CompiledScenario notebook = fuzz::compile(kNotebook, {});
  static const fwsim::CompiledScenario board = fuzz::compile(kBoard, {});
  fuzz::Input in(data, size);
  // Bits 0-5: which data items and records follow; bit 6: the board's build;
  // bit 7: the controller's PCI configuration follows its revision.
  uint8_t flags = in.u8();
  emu::CardReaderPlatformConfig config;
  config.dataStore = std::map<uint32_t, std::vector<uint8_t>>{};
  if (flags & 1) (*config.dataStore)[kItemEnable] = in.bytes(in.u8() % 8);
  if (flags & 2) (*config.dataStore)[kItemSystemTag] = in.bytes(in.u8());
  if (flags & 4) config.dataStore.reset();
  if (flags & 8) config.policy.reset();
  else {
    config.policy->flags = in.u16();
    config.policy->deviceBitSelect = in.u8();
  }
  if (flags & 16) config.subsystemIds = emu::SubsystemIdConfig{in.u16(), in.u16()};
  if (flags & 32) {
    std::vector<std::pair<uint32_t, uint64_t>> records;
    for (unsigned n = in.u8() % 16; n > 0; --n) {
      uint32_t type = in.u32();
      records.emplace_back(type, in.u64());
    }
    config.typedRecords = records;
  }
  emu::CardReaderConfig reader;
  reader.revision = in.u8();
  std::optional<uint64_t> ohciBase;
  if (flags & 0x80) {
    // Bits 0-2: the OHCI function; bit 3: no OHCI function; bit 4: a 64-bit
    // BAR; bit 5: no BAR assigned; bit 7: the device IDs of the functions
    // follow. The controller stays where the build's hooks expect it, and
    // the hiding device stays present: both are the board's wiring.
    uint8_t pci = in.u8();
    if (flags & 0x40) reader.device = 5;
    if (!(pci & 8)) reader.ohciFunction = pci & 7;
    reader.ohciBar64 = pci & 0x10;
    uint64_t base = in.u64();
    if (!(pci & 0x20)) ohciBase = reader.ohciBar64 ? base : base & 0xFFFFFFFF;
    reader.hidePowerOn = in.u16();
    reader.subsystemVendorId = in.u16();
    reader.subsystemId = in.u16();
    if (pci & 0x80)
      for (auto &id : reader.deviceIds) id = in.u16();
  } else if (flags & 0x40) {
    // The board as it is built: the 1394 function at 3, its BAR assigned.
    reader.device = 5;
    reader.ohciFunction = 3;
    ohciBase = 0xF0000000;
  }
  fuzz::boot((flags & 0x40) ? board : notebook, [&](emu::Platform &p) {
    p.add<emu::PciRootBridgeIo>();
    p.add<emu::BootScriptSave>();
    auto &r = p.add<emu::CardReader>(reader);
    if (ohciBase) r.assignOhciBase(*ohciBase);
    p.add<emu::CardReaderPlatform>(config);
    p.add<emu::PciIo>().publishAll();
  });
  return 0;
}
