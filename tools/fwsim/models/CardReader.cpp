// The card reader / IEEE-1394 controller behind the PCI root bridge, the
// boot-script save it records to, and its platform data protocols. Its
// settings fix where its functions sit on the bus, so they are compiled into
// the attach action itself.
//   "cardReader": {"bus": 3, "device": 1, "revision": 1, "subsystemIds": {"vendor": 1, "id": 2}, "enable": 1,
//                  "systemTag": "text", "policyFlags": 0, "deviceBitSelect": 0, "dataStore": false,
//                  "policy": false, "bootScript": false}
#include "BootScriptSave.h"
#include "CardReader.h"
#include "CardReaderPlatform.h"
#include "DefaultNotebook.h"
#include "Model.h"
#include "PciRootBridgeIo.h"

namespace fwsim {

namespace {

PlatformAction cardReaderAttach(const Node &n) {
  n.onlyKeys({"bus", "device", "revision", "subsystemIds", "enable", "systemTag", "policyFlags", "deviceBitSelect",
              "dataStore", "policy", "bootScript"});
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
  if (auto v = n.opt("systemTag")) (*data.dataStore)[notebook::kItemSystemTag] = emu::CardReaderPlatform::text(v->str(64));
  if (auto v = n.opt("policyFlags")) data.policy->flags = static_cast<uint16_t>(v->u64(0, 0xFFFF));
  if (auto v = n.opt("deviceBitSelect")) data.policy->deviceBitSelect = static_cast<uint8_t>(v->u64(0, 255));
  if (auto v = n.opt("dataStore"); v && !v->boolean()) data.dataStore.reset();
  if (auto v = n.opt("policy"); v && !v->boolean()) data.policy.reset();
  if (auto v = n.opt("bootScript")) bootScript = v->boolean();
  return [reader, data, bootScript](emu::Platform &p) {
    p.add<emu::PciRootBridgeIo>();
    if (bootScript) p.add<emu::BootScriptSave>();
    p.add<emu::CardReader>(reader);
    p.add<emu::CardReaderPlatform>(data);
  };
}

}  // namespace

ModelSpec cardReaderModel() {
  return {.key = "cardReader", .title = "card reader", .attachWith = cardReaderAttach};
}

}  // namespace fwsim
