// The card reader's platform data: the system tag and the enable setting in
// the data store (any bytes, or missing), the typed records and the subsystem
// IDs. CardBridge binds to the controller and programs it.
#include "FuzzBoot.h"
#include "models/BootScriptSave.h"
#include "models/CardReader.h"
#include "models/CardReaderPlatform.h"
#include "models/PciIo.h"
#include "models/PciRootBridgeIo.h"

namespace {
// The card reader, its data protocols and the PCI I/O handles are attached below, from the input.
const char *kScenario = R"({
  "platform": {"models": {"cardReader": false, "pciIo": false}},
  "steps": [{"dispatch": "CardBridge"}, {"connect": "all"}, {"signal": "S3Flush"}, {"s3Resume": {}}]
})";
constexpr uint32_t kItemEnable = 1553, kItemSystemTag = 9752;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fwsim::CompiledScenario base = fuzz::compile(kScenario);
  fuzz::Input in(data, size);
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
  fuzz::boot(base, [&](emu::Platform &p) {
    p.add<emu::PciRootBridgeIo>();
    p.add<emu::BootScriptSave>();
    p.add<emu::CardReader>(reader);
    p.add<emu::CardReaderPlatform>(config);
    p.add<emu::PciIo>().publishAll();
  });
  return 0;
}
