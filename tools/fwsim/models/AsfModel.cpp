// The ASF controller on the SMBus: its reply to Get Boot Options and the
// transactions it refuses.
//   "asf": {"bootOptions": {"specialCommand": 1, "lockPowerButton": true} | "none",
//           "reply": "hex bytes", "nackAll": true, "nack": [3], "nackCommands": ["0x04"], "clearFaults": true}
#include "AsfNetworkModel.h"
#include "Model.h"
#include "models/AsfController.h"
#include "models/AsfHobs.h"

namespace fwsim {

namespace {

// Reads and checks the JSON at once, but only collects the changes to the controller in acts;
// onModel wraps them into one action for the platform. The lambdas capture plain values, not the
// node, because they run after the JSON has been read. Their order in the list follows the code
// below, not the order of the keys in the scenario.
PlatformAction asfSettings(const Node &n) {
  n.onlyKeys({"bootOptions", "reply", "nackAll", "nack", "nackCommands", "clearFaults", "console", "pet", "rmcp"});
  std::vector<std::function<void(emu::AsfController &)>> acts;
  asfNetworkSettings(n, acts);
  if (auto r = n.opt("reply")) {
    auto bytes = r->bytes(255);
    acts.push_back([bytes](emu::AsfController &a) { a.replyToGetBootOptions(bytes); });
  }
  if (auto b = n.opt("bootOptions")) {
    if (b->isString() && b->str() == "none") {
      acts.push_back([](emu::AsfController &a) { a.replyToGetBootOptions(emu::AsfController::noBootOptions()); });
    } else {
      b->onlyKeys({"version", "specialCommand", "specialCommandParameter", "lockPowerButton", "forceProgressEvents",
                   "bootOptions", "oemParameters"});
      emu::AsfController::BootOptions o;
      if (auto v = b->opt("version")) o.version = static_cast<uint8_t>(v->u64(0, 255));
      // This has to run before the two flags below, which add bits to the bytes it reads. With
      // "bootOptions" starting at 0x01 and lockPowerButton true, the first byte ends as 0x03.
      bootOptionFields(*b, o);
      // The flags can only set their bits. A value of false is the same as leaving the key out and
      // does not clear a bit that "bootOptions" already set.
      if (auto v = b->opt("lockPowerButton"); v && v->boolean()) o.bootOptions[0] |= 0x02;
      if (auto v = b->opt("forceProgressEvents"); v && v->boolean()) o.bootOptions[1] |= 0x10;
      // The reply is encoded once here, so every boot that applies this action gets identical
      // bytes.
      auto bytes = emu::AsfController::returnBootOptions(o);
      acts.push_back([bytes](emu::AsfController &a) { a.replyToGetBootOptions(bytes); });
    }
  }
  if (auto v = n.opt("nackAll")) {
    // False is passed on as well, so a later machine can switch the refusal off explicitly;
    // clearFaults below acts only on true.
    bool on = v->boolean();
    acts.push_back([on](emu::AsfController &a) { a.nackAll(on); });
  }
  if (auto v = n.opt("nack")) {
    std::vector<uint64_t> list;
    // Transactions are numbered from 1, so 0 is rejected as an error instead of becoming an entry
    // that could match nothing.
    for (auto &i : v->items(10000)) list.push_back(i.u64(1, UINT32_MAX));
    acts.push_back([list](emu::AsfController &a) {
      for (auto x : list) a.nackTransaction(x);
    });
  }
  if (auto v = n.opt("nackCommands")) {
    std::vector<uint8_t> list;
    // The range check makes the narrowing to one byte lossless; 256 would be an error, not command
    // 0.
    for (auto &i : v->items(256)) list.push_back(static_cast<uint8_t>(i.u64(0, 255)));
    acts.push_back([list](emu::AsfController &a) {
      for (auto x : list) a.nackCommand(x);
    });
  }
  if (auto v = n.opt("clearFaults"); v && v->boolean()) acts.push_back([](emu::AsfController &a) { a.clearFaults(); });
  return onModel<emu::AsfController>("ASF controller", std::move(acts));
}

}  // namespace

namespace {

// The HOBs the ASF controller's early firmware leaves for DXE:
//   {"asfReady": true}  {"asfPendingAlert": {"codeType", "codeValue"}}  {"asfErrorId": n}
std::map<std::string, std::function<PlatformAction(const Node &)>> asfHobs() {
  // Each reader receives the whole HOB object, its own key included, and allows no other key
  // beside it. One object therefore describes one HOB, and a scenario that wants two must list two
  // objects.
  return {
      {"asfReady",
       [](const Node &h) -> PlatformAction {
         h.onlyKeys({"asfReady"});
         return [](emu::Platform &p) { emu::asf::addReadyHob(p); };
       }},
      {"asfPendingAlert",
       [](const Node &h) -> PlatformAction {
         h.onlyKeys({"asfPendingAlert"});
         auto a = h.at("asfPendingAlert");
         a.onlyKeys({"codeType", "codeValue"});
         auto type = static_cast<uint32_t>(a.at("codeType").u64(0, 0xFFFFFFFF));
         auto value = static_cast<uint32_t>(a.at("codeValue").u64(0, 0xFFFFFFFF));
         // Captures the two numbers by value, since the nodes they were read from are local to the
         // reader.
         return [=](emu::Platform &p) { emu::asf::addPendingAlertHob(p, type, value); };
       }},
      {"asfErrorId",
       [](const Node &h) -> PlatformAction {
         h.onlyKeys({"asfErrorId"});
         auto id = static_cast<uint32_t>(h.at("asfErrorId").u64(0, 0xFFFFFFFF));
         return [id](emu::Platform &p) { emu::asf::addErrorIdHob(p, id); };
       }},
  };
}

}  // namespace

// "smbus" is listed under needs because attach builds the controller on the SMBus host controller,
// which must already be on the platform by then. The network side's documentation, kinds and steps
// come from AsfNetworkModel.h and are joined in here, so a change there also changes what this
// model offers.
ModelSpec asfModel() {
  return {.key = "asf",
          .title = "ASF controller",
          .hardware = "ASF controller at SMBus address 0x64 (needs `smbus`)",
          .settingsDoc =
              "`bootOptions`: `\"none\"` (No Boot Options) or an object `{\"specialCommand\" (a number or a name, as "
              "in the `rmcp` step), "
              "\"specialCommandParameter\", \"bootOptions\" (2 bytes), \"oemParameters\" (2 bytes), "
              "\"version\", \"lockPowerButton\" (bool), \"forceProgressEvents\" (bool)}` for a Return "
              "Boot Options reply; `reply`: the raw bytes of the Get Boot Options reply (anything, short "
              "replies included); `nackAll` (bool); `nack`: array of the controller's transaction numbers "
              "(1-based) to refuse; `nackCommands`: array of SMBus commands to refuse; `clearFaults` "
              "(bool); " +
              std::string(kAsfNetworkSettingsDoc),
          .kinds = asfNetworkKinds(),
          .needs = {"smbus"},
          .attach = [](emu::Platform &p) { p.add<emu::AsfController>(need<emu::SmbusHc>(p, "SMBus")); },
          .settings = asfSettings,
          .endOfBoot =
              [](emu::Platform &p) {
                // The look-up may find no controller on this platform, in which case there is no
                // watchdog to check.
                if (auto *a = p.find<emu::AsfController>()) a->checkWatchdog();
              },
          .steps = asfNetworkSteps(),
          .hobs = asfHobs()};
}

}  // namespace fwsim
