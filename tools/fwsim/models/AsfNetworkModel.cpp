/*
 * Turns the ASF controller's network settings and the steps that play a console into closures that
 * run later. While a scenario is compiled, keys are checked, numbers range-checked and text
 * parsed, so a bad value fails there with the path of its node. What remains are actions holding
 * copies of the parsed values: settings run against the controller, steps against the boot
 * context. What needs a live controller, such as binding a port or finding a listener, can fail
 * only when the closure runs.
 */
#include "AsfNetworkModel.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace fwsim {

namespace {

using Acts = std::vector<std::function<void(emu::AsfController &)>>;

// The parser gives its reason through the string, and it is rethrown with the node's path so that
// the message points at the setting. The caller picks the default port: the SNMP trap port for the
// trap console, the RMCP port elsewhere.
emu::UdpEndpoint loopbackEndpoint(const Node &n, uint16_t defaultPort) {
  std::string why;
  auto e = emu::parseLoopbackEndpoint(n.str(64), defaultPort, why);
  if (!e) throw ScenarioError(n.path(), why);
  return *e;
}

// A key that is present adds one setter and an absent key adds none, so the controller keeps the
// value it already has for it. The setters run together as one action.
void petSettings(const Node &n, Acts &acts) {
  n.onlyKeys({"systemGuid", "firstSequence", "retransmissions", "retransmitIntervalMs", "trapSourceType",
              "timestampBase", "utcOffset", "manufacturerId", "systemId", "community"});
  std::vector<std::function<void(emu::PetSettings &)>> sets;
  if (auto v = n.opt("systemGuid")) {
    EFI_GUID g = readGuid(*v);
    // The GUID is copied as it lies in memory, without reordering its fields, so systemGuid must
    // have room for the 16 bytes of an EFI_GUID.
    sets.push_back([g](emu::PetSettings &s) { std::memcpy(s.systemGuid.data(), &g, sizeof g); });
  }
  // Reads and checks the value now, then stores it with a copy of the apply function, because the
  // setter runs after this function has returned. The maximum must fit the type that apply casts
  // to, or the cast would drop high bits: 0xFFFF goes with uint16_t, 0xFF with uint8_t.
  auto number = [&](const char *key, uint64_t max, auto apply) {
    if (auto v = n.opt(key)) sets.push_back([x = v->u64(0, max), apply](emu::PetSettings &s) { apply(s, x); });
  };
  number("firstSequence", 0xFFFF, [](emu::PetSettings &s, uint64_t x) { s.firstSequence = static_cast<uint16_t>(x); });
  number("retransmissions", 16, [](emu::PetSettings &s, uint64_t x) { s.retransmissions = static_cast<unsigned>(x); });
  number("retransmitIntervalMs", 60000,
         [](emu::PetSettings &s, uint64_t x) { s.retransmitIntervalMs = static_cast<unsigned>(x); });
  number("trapSourceType", 0xFF, [](emu::PetSettings &s, uint64_t x) { s.trapSourceType = static_cast<uint8_t>(x); });
  number("timestampBase", 0xFFFFFFFF,
         [](emu::PetSettings &s, uint64_t x) { s.timestampBase = static_cast<uint32_t>(x); });
  number("utcOffset", 0xFFFF, [](emu::PetSettings &s, uint64_t x) { s.utcOffset = static_cast<uint16_t>(x); });
  number("manufacturerId", 0xFFFFFFFF,
         [](emu::PetSettings &s, uint64_t x) { s.manufacturerId = static_cast<uint32_t>(x); });
  number("systemId", 0xFFFF, [](emu::PetSettings &s, uint64_t x) { s.systemId = static_cast<uint16_t>(x); });
  if (auto v = n.opt("community")) sets.push_back([c = v->str(64)](emu::PetSettings &s) { s.community = c; });
  // The list of setters is captured by value since the local one is gone when the action runs.
  acts.push_back([sets](emu::AsfController &a) {
    for (auto &f : sets) f(a.petSettings());
  });
}

// Works like petSettings, with the listening port as an extra. The port is opened after the
// setters have run, so it does not exist while the settings are half applied.
void rmcpSettings(const Node &n, Acts &acts) {
  n.onlyKeys({"remoteControl", "listen", "entities", "interactions", "specialCommands", "systemCapabilities",
              "firmwareCapabilities"});
  using R = emu::AsfController::RmcpSettings;
  std::vector<std::function<void(R &)>> sets;
  if (auto v = n.opt("remoteControl")) sets.push_back([on = v->boolean()](R &r) { r.remoteControl = on; });
  auto number = [&](const char *key, uint64_t max, auto apply) {
    if (auto v = n.opt(key)) sets.push_back([x = v->u64(0, max), apply](R &r) { apply(r, x); });
  };
  number("entities", 0xFF, [](R &r, uint64_t x) { r.entities = static_cast<uint8_t>(x); });
  number("interactions", 0xFF, [](R &r, uint64_t x) { r.interactions = static_cast<uint8_t>(x); });
  number("specialCommands", 0xFFFF, [](R &r, uint64_t x) { r.specialCommands = static_cast<uint16_t>(x); });
  number("systemCapabilities", 0xFF, [](R &r, uint64_t x) { r.systemCapabilities = static_cast<uint8_t>(x); });
  number("firmwareCapabilities", 0xFFFFFFFF,
         [](R &r, uint64_t x) { r.firmwareCapabilities = static_cast<uint32_t>(x); });
  std::optional<emu::UdpEndpoint> listen;
  std::string listenPath;  // where the scenario says it, for a port that cannot be bound
  // The comma keeps both assignments under the one condition. The path is copied as text so that
  // the action can name the setting later without holding on to the node.
  if (auto v = n.opt("listen")) listen = loopbackEndpoint(*v, emu::kRmcpPort), listenPath = v->path();
  acts.push_back([sets, listen, listenPath](emu::AsfController &a) {
    for (auto &f : sets) f(a.rmcpSettings());
    // Without a "listen" key the action ends here and opens no socket.
    if (!listen) return;
    try {
      a.listenRmcp(*listen);
    } catch (const std::runtime_error &e) {
      // Whether the port can be bound shows only when the action runs. The error is turned into a
      // scenario error carrying the saved path; exceptions not derived from std::runtime_error
      // pass through unchanged.
      throw ScenarioError(listenPath, e.what());
    }
  });
}

// The names are repeated by hand in the error text of specialCommand, so a new entry has to be
// added there too.
const std::pair<const char *, uint8_t> kSpecialCommandNames[] = {
    {"none", 0x00},
    {"forcePxe", 0x01},
    {"forceHardDrive", 0x02},
    {"forceHardDriveSafeMode", 0x03},
    {"forceDiagnostic", 0x04},
    {"forceCdDvd", 0x05},
};

// Takes a name or a number: "forcePxe" gives 0x01, the number 5 gives 0x05, and a string that
// starts with a digit is left to the number parser. Any other string fails with the list of names.
uint8_t specialCommand(const Node &n) {
  if (n.isString())
    for (auto &[name, v] : kSpecialCommandNames)
      if (n.str() == name) return v;
  // The empty test comes before the first character is looked at. The cast is needed because
  // std::isdigit is undefined for negative char values.
  if (n.isString() && (n.str().empty() || !std::isdigit(static_cast<unsigned char>(n.str()[0]))))
    n.fail(
        "a special command: none, forcePxe, forceHardDrive, forceHardDriveSafeMode, forceDiagnostic, "
        "forceCdDvd or a number");
  return static_cast<uint8_t>(n.u64(0, 0xFF));
}

// The name is what a scenario writes, the value is the type byte put into the message. The error
// text in rmcpStep lists the same names and must follow changes here.
const std::pair<const char *, uint8_t> kMessages[] = {
    {"presencePing", emu::kRmcpPing},
    {"capabilities", emu::kRmcpCapabilitiesRequest},
    {"systemState", emu::kRmcpSystemStateRequest},
    {"reset", emu::kRmcpReset},
    {"powerUp", emu::kRmcpPowerUp},
    {"powerDown", emu::kRmcpPowerDown},
    {"powerCycle", emu::kRmcpPowerCycle},
};

}  // namespace

// Overwrites the fields whose keys are present and leaves the others as the caller set them.
// Unknown keys are not rejected here, so a caller has to run onlyKeys first, as rmcpStep does with
// its additional "iana" key.
void bootOptionFields(const Node &b, emu::AsfBootOptions &o) {
  if (auto v = b.opt("specialCommand")) o.specialCommand = specialCommand(*v);
  if (auto v = b.opt("specialCommandParameter")) o.specialCommandParameter = static_cast<uint16_t>(v->u64(0, 0xFFFF));
  // The exact size test makes both indexes valid. The bytes are stored in the order written, with
  // no byte swapping.
  auto two = [](const Node &v, uint8_t *out) {
    auto x = v.bytes(2);
    if (x.size() != 2) v.fail("2 bytes");
    out[0] = x[0], out[1] = x[1];
  };
  if (auto v = b.opt("bootOptions")) two(*v, o.bootOptions);
  if (auto v = b.opt("oemParameters")) two(*v, o.oemParameters);
}

namespace {

// {"message": "reset", "tag": 1, "sequence": 255, "bootOptions": {...}, "over": "process" | "loopback",
//  "from": "127.0.0.1:1623"}
StepAction rmcpStep(const Node &n, StepInfo &step) {
  n.onlyKeys({"message", "tag", "sequence", "bootOptions", "over", "from"});
  emu::RmcpMessage m;
  std::string name = n.at("message").str(32);
  // A separate flag is needed because the default message type cannot tell whether a name matched.
  bool known = false;
  for (auto &[k, v] : kMessages)
    if (name == k) m.type = v, known = true;
  if (!known) n.at("message").fail("presencePing, capabilities, systemState, reset, powerUp, powerDown or powerCycle");
  if (auto v = n.opt("tag")) m.tag = static_cast<uint8_t>(v->u64(0, 0xFF));
  if (auto v = n.opt("sequence")) m.sequence = static_cast<uint8_t>(v->u64(0, 0xFF));
  if (auto b = n.opt("bootOptions")) {
    // This relies on the type having been set above: boot options with "powerDown" fail, with
    // "reset" they pass.
    if (m.type != emu::kRmcpReset && m.type != emu::kRmcpPowerUp)
      b->fail("no boot options: only reset and powerUp carry them");
    b->onlyKeys({"iana", "specialCommand", "specialCommandParameter", "bootOptions", "oemParameters"});
    emu::AsfBootOptions o;
    if (auto v = b->opt("iana")) o.iana = static_cast<uint32_t>(v->u64(0, 0xFFFFFFFF));
    bootOptionFields(*b, o);
    // The options become the message's data. Without the "bootOptions" key the data stays as the
    // message was constructed.
    m.data = o.rmcpBytes();
  }
  // The route must be known before "from" is read, because a source address can be chosen only for
  // a datagram handed over in process.
  bool loopback = false;
  if (auto v = n.opt("over")) {
    auto over = v->str(16);
    if (over != "process" && over != "loopback") v->fail("\"process\" or \"loopback\"");
    loopback = over == "loopback";
  }
  emu::UdpEndpoint from{emu::kDefaultConsoleIp, emu::kRmcpPort};
  if (auto v = n.opt("from")) {
    if (loopback) v->fail("no \"from\": over loopback the console's socket has a port of its own");
    from = loopbackEndpoint(*v, emu::kRmcpPort);
  }
  step.text = "a console sends RMCP " + emu::rmcpTypeName(m.type) + (loopback ? " over loopback UDP" : "");
  // The datagram is encoded once at compile time, and the step captures the finished bytes.
  auto bytes = emu::encodeRmcp(m);
  return [bytes, from, loopback](BootContext &c) {
    auto &asf = need<emu::AsfController>(c.platform, "ASF controller");
    // The in-process route passes the bytes and the stated sender straight to the controller, with
    // no socket involved.
    if (!loopback) {
      asf.receiveRmcp(bytes, from);
      return;
    }
    // A real socket on each side: the console's sends to the controller's
    // port and waits (at most a second) for the answers.
    if (!asf.rmcpListener()) asf.listenRmcp({emu::kDefaultConsoleIp, 0});
    // Port 0 lets the system pick a free port, so the console cannot collide with the controller's
    // port or another program's.
    emu::LoopbackListener console({emu::kDefaultConsoleIp, 0});
    // The request is sent before the controller starts serving. Both ends run in this one thread,
    // so the datagram waits in the controller's socket until serveRmcp reads it.
    console.reply(asf.rmcpListener()->at(), bytes);
    asf.serveRmcp(1000, 1);
    // Reads until a receive brings nothing, since one request may have several answers. Their
    // content is not examined here.
    while (console.receive(100)) {
    }
  };
}

// {"waitMs": 10000, "count": 1}: answers consoles on the loopback port for at
// most waitMs of real time or until count requests were answered.
StepAction serveRmcpStep(const Node &n, StepInfo &step) {
  n.onlyKeys({"waitMs", "count"});
  // The wait is real time and holds up the run, so it is limited to 60000 ms, one minute. "waitMs"
  // is required, while "count" falls back to 1.
  int waitMs = static_cast<int>(n.at("waitMs").u64(1, 60000));
  size_t count = n.opt("count") ? static_cast<size_t>(n.at("count").u64(1, 1000)) : 1;
  step.text = "the ASF controller answers consoles on its loopback port (at most " + std::to_string(waitMs) + " ms, " +
              std::to_string(count) + " request(s))";
  return [waitMs, count](BootContext &c) {
    auto &asf = need<emu::AsfController>(c.platform, "ASF controller");
    // Unlike the loopback route of the rmcp step, this one opens no port itself. A port left open
    // by an earlier rmcp step over loopback also meets the condition.
    if (!asf.rmcpListener()) throw ScenarioError("", "serveRmcp needs \"asf\": {\"rmcp\": {\"listen\": ...}}");
    asf.serveRmcp(waitMs, count);
  };
}

// {"seconds": 301}: the platform's time moves on (timer events fire), then
// the ASF controller looks at its watchdog.
StepAction elapseStep(const Node &n, StepInfo &step) {
  n.onlyKeys({"seconds"});
  uint64_t seconds = n.at("seconds").u64(0, 86400);
  step.text = std::to_string(seconds) + " s pass";
  return [seconds](BootContext &c) {
    // Time is passed in microseconds: 301 s become 301000000. The largest value, one day, gives
    // 86400000000, which needs the 64-bit type.
    c.platform.advanceTime(seconds * 1000000);
    // The watchdog is checked after the clock has moved, so that it sees the new time. The
    // controller is looked up as optional, so the step also works on a platform without one.
    if (auto *asf = c.platform.find<emu::AsfController>()) asf->checkWatchdog();
  };
}

}  // namespace

// Keys and defaults are written out by hand here and must follow changes to the settings code and
// the controller's defaults.
const char *const kAsfNetworkSettingsDoc =
    "`console`: the management console's address, loopback only (`\"127.0.0.1:16200\"`; default none: traps are "
    "only traced and captured); `pet`: `{\"systemGuid\", \"firstSequence\", \"retransmissions\" (copies after the "
    "first of a Push Message with retransmission, default 2), \"retransmitIntervalMs\", \"trapSourceType\", "
    "\"timestampBase\" (seconds since 1998 at time 0; default 0: unspecified), \"utcOffset\", \"manufacturerId\", "
    "\"systemId\", \"community\"}`; `rmcp`: `{\"remoteControl\" (bool, default false: Reset, Power-up and the power "
    "commands are refused), \"listen\" (a loopback address for consoles, port 0: any free one), \"entities\", "
    "\"interactions\", \"specialCommands\", \"systemCapabilities\", \"firmwareCapabilities\"}`";

// Appends its actions in a fixed order: console, pet, rmcp. Other keys of the node are not
// rejected, so checking for unknown ones is left to the caller.
void asfNetworkSettings(const Node &n, Acts &acts) {
  if (auto v = n.opt("console"))
    acts.push_back([e = loopbackEndpoint(*v, emu::kSnmpTrapPort)](emu::AsfController &a) { a.sendTrapsTo(e); });
  if (auto v = n.opt("pet")) petSettings(*v, acts);
  if (auto v = n.opt("rmcp")) rmcpSettings(*v, acts);
}

std::vector<TraceKind> asfNetworkKinds() {
  // These fields are common to both record kinds and are merged into each set below, so a new
  // common field is added once.
  const std::set<std::string> frame = {"src", "dst", "timeUs", "datagram"};
  std::set<std::string> trap = {
      "cause",      "smbusIndex",     "enterprise", "specificTrap", "sequence",     "copy",         "copies",
      "sensorType", "eventType",      "offset",     "sourceType",   "severityCode", "sensorDevice", "sensorNumber",
      "entity",     "entityInstance", "eventData",  "meaning",      "timestamp",    "varbind",      "delivered"};
  std::set<std::string> rmcp = {"direction",
                                "sequence",
                                "iana",
                                "type",
                                "typeName",
                                "tag",
                                "entities",
                                "interactions",
                                "specialCommands",
                                "systemCapabilities",
                                "firmwareCapabilities",
                                "systemState",
                                "systemStateName",
                                "watchdogRunning",
                                "bootIana",
                                "specialCommand",
                                "specialCommandParameter",
                                "bootOptions",
                                "oemParameters",
                                "kept",
                                "refused"};
  trap.insert(frame.begin(), frame.end());
  rmcp.insert(frame.begin(), frame.end());
  return {
      {"asf.rmcp", rmcp, "an RMCP datagram a console sent the ASF controller, or its answer"},
      {"asf.trap", trap, "a Platform Event Trap the ASF controller sends for an alert (one per copy)"},
  };
}

// The map key is the word a scenario uses for the step, and the value is the function that
// compiles it.
std::map<std::string, StepCompiler> asfNetworkSteps() {
  return {{"rmcp", rmcpStep}, {"serveRmcp", serveRmcpStep}, {"elapse", elapseStep}};
}

}  // namespace fwsim
