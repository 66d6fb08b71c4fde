// The ASF controller on the SMBus: its reply to Get Boot Options and the
// transactions it refuses.
//   "asf": {"bootOptions": {"specialCommand": 1, "lockPowerButton": true} | "none",
//           "reply": "hex bytes", "nackAll": true, "nack": [3], "nackCommands": ["0x04"], "clearFaults": true}
#include "AsfController.h"
#include "Model.h"

namespace fwsim {

namespace {

// Reads all settings now and queues one callback for each that asks for a change. The callbacks
// capture their values by copy, so they can run at every boot without the JSON node.
PlatformAction asfSettings(const Node &n) {
  n.onlyKeys({"bootOptions", "reply", "nackAll", "nack", "nackCommands", "clearFaults"});
  std::vector<std::function<void(emu::AsfController &)>> acts;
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
      if (auto v = b->opt("specialCommand")) o.specialCommand = static_cast<uint8_t>(v->u64(0, 255));
      if (auto v = b->opt("specialCommandParameter"))
        o.specialCommandParameter = static_cast<uint16_t>(v->u64(0, 0xFFFF));
      if (auto v = b->opt("bootOptions")) {
        auto x = v->bytes(2);
        // Guards the two index accesses below against a shorter value.
        if (x.size() != 2) v->fail("2 bytes");
        o.bootOptions[0] = x[0], o.bootOptions[1] = x[1];
      }
      if (auto v = b->opt("oemParameters")) {
        auto x = v->bytes(2);
        if (x.size() != 2) v->fail("2 bytes");
        o.oemParameters[0] = x[0], o.oemParameters[1] = x[1];
      }
      // The two flags are ORed in, so they must come after the raw bootOptions bytes, which would
      // otherwise overwrite them. Raw bytes 01 00 with both flags true become 03 10. A false flag
      // does not clear a bit that the raw bytes set.
      if (auto v = b->opt("lockPowerButton"); v && v->boolean()) o.bootOptions[0] |= 0x02;
      if (auto v = b->opt("forceProgressEvents"); v && v->boolean()) o.bootOptions[1] |= 0x10;
      auto bytes = emu::AsfController::returnBootOptions(o);
      acts.push_back([bytes](emu::AsfController &a) { a.replyToGetBootOptions(bytes); });
    }
  }
  if (auto v = n.opt("nackAll")) {
    // An explicit false is queued as well, so it can switch nackAll off again, while leaving the
    // key out changes nothing.
    bool on = v->boolean();
    acts.push_back([on](emu::AsfController &a) { a.nackAll(on); });
  }
  if (auto v = n.opt("nack")) {
    std::vector<uint64_t> list;
    // The range starts at 1, so a transaction number of 0 is refused here.
    for (auto &i : v->items(10000)) list.push_back(i.u64(1, UINT32_MAX));
    acts.push_back([list](emu::AsfController &a) {
      for (auto x : list) a.nackTransaction(x);
    });
  }
  if (auto v = n.opt("nackCommands")) {
    std::vector<uint8_t> list;
    for (auto &i : v->items(256)) list.push_back(static_cast<uint8_t>(i.u64(0, 255)));
    acts.push_back([list](emu::AsfController &a) {
      for (auto x : list) a.nackCommand(x);
    });
  }
  // Unlike nackAll, a false value here queues nothing.
  if (auto v = n.opt("clearFaults"); v && v->boolean()) acts.push_back([](emu::AsfController &a) { a.clearFaults(); });
  return onModel<emu::AsfController>("ASF controller", std::move(acts));
}

}  // namespace

// The controller is constructed on top of the SMBus host controller, which attach fetches from the
// platform; needs names the model that has to be there first.
ModelSpec asfModel() {
  return {.key = "asf",
          .title = "ASF controller",
          .needs = {"smbus"},
          .attach = [](emu::Platform &p) { p.add<emu::AsfController>(need<emu::SmbusHc>(p, "SMBus")); },
          .settings = asfSettings};
}

}  // namespace fwsim
