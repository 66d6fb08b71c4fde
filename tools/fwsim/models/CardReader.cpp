// The card reader / IEEE-1394 controller behind the PCI root bridge, the
// boot-script save it records to, and its platform data protocols. Its
// settings fix where its functions sit on the bus, so they are compiled into
// the attach action itself.
//   "cardReader": {"bus": 3, "device": 1, "revision": 1, "subsystemIds": {"vendor": 1, "id": 2}, "enable": 1,
//                  "systemTag": "text", "policyFlags": 0, "deviceBitSelect": 0, "dataStore": false,
//                  "policy": false, "bootScript": false, "ohciFunction": 3, "ohciBase": "0xF0000000",
//                  "ohciBar64": false, "systemTagSize": 8}
#include "CardReader.h"
#include "BootScriptSave.h"
#include "CardReaderPlatform.h"
#include "DefaultNotebook.h"
#include "Model.h"
#include "PciRootBridgeIo.h"

#include <optional>

namespace fwsim {

namespace {

constexpr uint64_t kDefaultOhciBase = 0xF0000000;

PlatformAction cardReaderAttach(const Node &n) {
  n.onlyKeys({"bus", "device", "revision", "subsystemIds", "enable", "systemTag", "policyFlags", "deviceBitSelect",
              "dataStore", "policy", "bootScript", "ohciFunction", "ohciBase", "ohciBar64", "systemTagSize"});
  emu::CardReaderConfig reader;
  emu::CardReaderPlatformConfig data = notebook::cardReaderData();
  bool bootScript = true;
  if (auto v = n.opt("bus")) reader.bus = static_cast<uint8_t>(v->u64(0, 255));
  if (auto v = n.opt("device")) reader.device = static_cast<uint8_t>(v->u64(0, 31));
  if (auto v = n.opt("revision")) reader.revision = static_cast<uint8_t>(v->u64(0, 255));
  if (auto v = n.opt("subsystemIds")) {
    v->onlyKeys({"vendor", "id"});
    data.subsystemIds = emu::SubsystemIdConfig{static_cast<uint16_t>(v->at("vendor").u64(0, 0xFFFF)),
                                               static_cast<uint16_t>(v->at("id").u64(0, 0xFFFF))};
  }
  if (auto v = n.opt("enable")) (*data.dataStore)[notebook::kItemEnable] = {static_cast<uint8_t>(v->u64(0, 255))};
  if (auto v = n.opt("systemTag"))
    (*data.dataStore)[notebook::kItemSystemTag] = emu::CardReaderPlatform::text(v->str(64));
  if (auto v = n.opt("policyFlags")) data.policy->flags = static_cast<uint16_t>(v->u64(0, 0xFFFF));
  if (auto v = n.opt("deviceBitSelect")) data.policy->deviceBitSelect = static_cast<uint8_t>(v->u64(0, 255));
  if (auto v = n.opt("dataStore"); v && !v->boolean()) data.dataStore.reset();
  if (auto v = n.opt("policy"); v && !v->boolean()) data.policy.reset();
  if (auto v = n.opt("bootScript")) bootScript = v->boolean();
  // The IEEE-1394 (OHCI) function and the BAR enumeration gave it (2 KiB window).
  std::optional<uint64_t> ohciBase;
  if (auto v = n.opt("ohciFunction")) {
    reader.ohciFunction = static_cast<uint8_t>(v->u64(0, 7));
    ohciBase = kDefaultOhciBase;
  }
  if (auto v = n.opt("ohciBar64")) reader.ohciBar64 = v->boolean();
  if (auto v = n.opt("ohciBase")) {
    if (!reader.ohciFunction) v->fail("an OHCI base only with an ohciFunction");
    ohciBase = v->u64(0, reader.ohciBar64 ? 0xFFFFFFFFFFFFF800ull : 0xFFFFF800ull);
    if (*ohciBase % emu::CardReader::kOhciWindowBytes) v->fail("a 2 KiB aligned address");
  }
  if (auto v = n.opt("systemTagSize"))
    data.typedRecords = std::vector<std::pair<uint32_t, uint64_t>>{{1, v->u64(0, ~0ull)}};
  return [reader, data, bootScript, ohciBase](emu::Platform &p) {
    p.add<emu::PciRootBridgeIo>();
    if (bootScript) p.add<emu::BootScriptSave>();
    auto &r = p.add<emu::CardReader>(reader);
    if (ohciBase) r.assignOhciBase(*ohciBase);
    p.add<emu::CardReaderPlatform>(data);
  };
}

}  // namespace

ModelSpec cardReaderModel() { return {.key = "cardReader", .title = "card reader", .attachWith = cardReaderAttach}; }

}  // namespace fwsim
