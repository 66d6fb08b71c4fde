#include "Runner.h"

#include <filesystem>
#include <iostream>

#include "AsfHobs.h"
#include "Status.h"
#include "efi/guid/SetupVariable.h"
#include "emu/Faults.h"
#include "emu/Guid.h"
#include "emu/Hobs.h"
#include "emu/Variables.h"

namespace fwsim {

using nlohmann::json;

std::vector<std::pair<std::string, MachineCompiler>> &machineCompilers() {
  static std::vector<std::pair<std::string, MachineCompiler>> m;
  return m;
}

std::map<std::string, StepCompiler> &stepCompilers() {
  static std::map<std::string, StepCompiler> m;
  return m;
}

// ---------------------------------------------------------------------------
// Shared field readers

EFI_GUID readGuid(const Node &n) {
  auto text = n.str(128);
  if (auto g = emu::parseGuid(text)) return *g;
  if (auto g = emu::guidByName(text)) return *g;
  n.fail("a GUID (\"8BE4DF61-93CA-11D2-AA0D-00E098032B8C\") or a known name such as \"ReadyToBoot\"");
}

std::u16string toU16(const std::string &s) {
  std::u16string out;
  for (unsigned char c : s) out.push_back(c);  // variable names are ASCII
  return out;
}

static std::u16string readVariableName(const Node &n) {
  auto s = n.str(256);
  if (s.empty()) n.fail("a non-empty variable name");
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) n.fail("a printable ASCII variable name");
  return toU16(s);
}

// ---------------------------------------------------------------------------
// The "platform" section


// The notebook's "Setup" as shipped: ASF on with both watchdogs, the legacy TCG
// option on. Offsets are those the drivers read.
static std::vector<uint8_t> defaultSetup() {
  std::vector<uint8_t> s(2779, 0);
  s[441] = 1;                    // WatchdogEnable
  s[442] = 0x2C; s[443] = 0x01;  // BiosWatchdogTimeout 300
  s[444] = 0x58; s[445] = 0x02;  // OsWatchdogTimeout 600
  s[517] = 1;                    // legacy TCG services
  s[2679] = 1;                   // AsfEnable
  return s;
}

static void compileSetup(const Node &n, std::vector<PlatformAction> &machine) {
  if (n.isNull()) return;
  n.onlyKeys({"size", "bytes", "absent"});
  if (auto a = n.opt("absent"); a && a->boolean()) {
    machine.push_back([](emu::Platform &p) { p.variables().erase(u"Setup", gSetupVariableGuid); });
    return;
  }
  auto data = defaultSetup();
  if (auto size = n.opt("size")) data.resize(size->u64(0, 65536), 0);
  if (auto bytes = n.opt("bytes")) {
    for (auto &key : bytes->keys()) {
      json keyText = key;
      Node off(keyText, bytes->path() + "[\"" + key + "\"]");
      auto o = off.u64(0, data.size() ? data.size() - 1 : 0);
      if (data.empty()) off.fail("an offset inside \"Setup\" (its size is 0)");
      auto value = bytes->at(key);
      // One byte: a number or a "0x.." string; several: an array or a hex string.
      bool several = value.isArray() || (value.isString() && value.str().rfind("0x", 0) != 0);
      if (several) {
        auto b = value.bytes(data.size());
        if (o + b.size() > data.size()) value.fail("bytes that fit inside \"Setup\"");
        std::copy(b.begin(), b.end(), data.begin() + static_cast<long>(o));
      } else {
        data[o] = static_cast<uint8_t>(value.u64(0, 255));
      }
    }
  }
  machine.push_back([data](emu::Platform &p) {
    p.variables().set(u"Setup", gSetupVariableGuid,
                      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, data);
  });
}

static void compileVariables(const Node &n, std::vector<PlatformAction> &machine) {
  for (auto &v : n.items(1000)) {
    v.onlyKeys({"name", "guid", "attributes", "data"});
    auto name = readVariableName(v.at("name"));
    auto guid = readGuid(v.at("guid"));
    uint32_t attrs = 7;
    if (auto a = v.opt("attributes")) attrs = static_cast<uint32_t>(a->u64(1, 7));
    auto data = v.at("data").bytes(64 * 1024);
    machine.push_back([=](emu::Platform &p) {
      // A non-volatile variable carried over from the previous boot wins:
      // the scenario describes the machine as it left the factory.
      if ((attrs & EFI_VARIABLE_NON_VOLATILE) && p.variables().find(name, guid)) return;
      p.variables().set(name, guid, attrs, data);
    });
  }
}

static void compileHobs(const Node &n, std::vector<PlatformAction> &machine) {
  for (auto &h : n.items(1000)) {
    if (h.has("asfReady")) {
      h.onlyKeys({"asfReady"});
      machine.push_back([](emu::Platform &p) { emu::asf::addReadyHob(p); });
    } else if (h.has("asfPendingAlert")) {
      h.onlyKeys({"asfPendingAlert"});
      auto a = h.at("asfPendingAlert");
      a.onlyKeys({"codeType", "codeValue"});
      auto type = static_cast<uint32_t>(a.at("codeType").u64(0, 0xFFFFFFFF));
      auto value = static_cast<uint32_t>(a.at("codeValue").u64(0, 0xFFFFFFFF));
      machine.push_back([=](emu::Platform &p) { emu::asf::addPendingAlertHob(p, type, value); });
    } else if (h.has("asfErrorId")) {
      h.onlyKeys({"asfErrorId"});
      auto id = static_cast<uint32_t>(h.at("asfErrorId").u64(0, 0xFFFFFFFF));
      machine.push_back([id](emu::Platform &p) { emu::asf::addErrorIdHob(p, id); });
    } else {
      h.onlyKeys({"guid", "payload"});
      auto guid = readGuid(h.at("guid"));
      std::vector<uint8_t> payload;
      if (auto pl = h.opt("payload")) payload = pl->bytes(60000);
      machine.push_back([guid, payload](emu::Platform &p) { p.hobs().addGuidHob(guid, payload); });
    }
  }
}

static void compileMachine(const Node &platform, CompiledScenario &s, std::vector<PlatformAction> &machine) {
  platform.onlyKeys({"strictBus", "setup", "variables", "hobs", "models"});
  if (auto b = platform.opt("strictBus")) s.strictBus = b->boolean();
  std::optional<Node> models = platform.opt("models");
  if (models) {
    auto &mc = machineCompilers();
    for (auto &key : models->keys())
      if (std::none_of(mc.begin(), mc.end(), [&](auto &e) { return e.first == key; })) {
        std::string known;
        for (auto &[k, _] : machineCompilers()) known += (known.empty() ? "" : ", ") + k;
        throw ScenarioError(models->path() + "." + key, "unknown model (known: " + known + ")");
      }
  }
  addDefaultMachine(machine, models ? &*models : nullptr);
  if (auto setup = platform.opt("setup")) compileSetup(*setup, machine);
  else compileSetup(Node(json::object(), platform.path() + ".setup"), machine);
  if (auto v = platform.opt("variables")) compileVariables(*v, machine);
  if (auto h = platform.opt("hobs")) compileHobs(*h, machine);
}

// ---------------------------------------------------------------------------
// Core steps

static std::vector<std::string> dispatchOrder() {
  // The DXE dispatch order of the notebook's firmware volume.
  return {"PanelSwitch", "MgmtAlert", "TpmCompat", "CardBridge"};
}

static void registerCoreSteps() {
  auto &s = stepCompilers();
  s["dispatch"] = [](const Node &n, std::string &text) -> StepAction {
    std::vector<std::string> names;
    if (n.isArray()) {
      for (auto &i : n.items(64)) names.push_back(i.str(64));
    } else if (n.str(64) == "all") {
      names = dispatchOrder();
    } else {
      names.push_back(n.str(64));
    }
    bool all = !n.isArray() && n.str(64) == "all";
    text = "dispatch " + (all ? std::string("all images") : [&] {
      std::string t;
      for (auto &x : names) t += (t.empty() ? "" : ", ") + x;
      return t;
    }());
    auto path = n.path();
    return [names, all, path](BootContext &c) {
      auto available = c.platform.availableImages();
      for (auto &name : names) {
        bool present = std::find(available.begin(), available.end(), name) != available.end();
        if (!present) {
          if (all) continue;  // "all" means every image that exists
          throw ScenarioError(path, "no driver image named \"" + name + "\" in the image directory");
        }
        c.platform.dispatch(name);
      }
    };
  };
  s["signal"] = [](const Node &n, std::string &text) -> StepAction {
    auto guid = readGuid(n);
    text = "signal event group " + emu::guidName(guid);
    return [guid](BootContext &c) { c.platform.signalGroup(guid); };
  };
  s["connect"] = [](const Node &n, std::string &text) -> StepAction {
    if (n.str(16) != "all") n.fail("\"all\"");
    text = "connect every controller to the installed drivers";
    return [](BootContext &c) { c.platform.connectAll(); };
  };
  s["note"] = [](const Node &n, std::string &text) -> StepAction {
    text = n.str(400);
    return [](BootContext &) {};
  };
  s["setVariable"] = [](const Node &n, std::string &text) -> StepAction {
    n.onlyKeys({"name", "guid", "attributes", "data", "delete"});
    auto name = readVariableName(n.at("name"));
    auto guid = readGuid(n.at("guid"));
    bool del = n.opt("delete") && n.at("delete").boolean();
    uint32_t attrs = n.opt("attributes") ? static_cast<uint32_t>(n.at("attributes").u64(1, 7)) : 7;
    std::vector<uint8_t> data = del ? std::vector<uint8_t>{} : n.at("data").bytes(64 * 1024);
    text = std::string(del ? "delete" : "set") + " variable \"" + n.at("name").str() + "\"";
    return [=](BootContext &c) {
      if (del) c.platform.variables().erase(name, guid);
      else c.platform.variables().set(name, guid, attrs, data);
    };
  };
  s["fault"] = [](const Node &n, std::string &text) -> StepAction {
    n.onlyKeys({"allocation", "allocationSize", "protocol", "getVariable", "setVariable", "status", "times", "clear"});
    EFI_STATUS status = n.opt("status") ? parseStatus(n.at("status")) : 0;
    int times = n.opt("times") ? static_cast<int>(n.at("times").u64(1, 1000000)) : -1;
    if (auto a = n.opt("allocation")) {
      auto nth = a->u64(1, 1000000);
      text = "fault: allocation #" + std::to_string(nth) + " from now fails";
      return [nth](BootContext &c) { c.platform.faults().failAllocation(nth); };
    }
    if (auto a = n.opt("allocationSize")) {
      auto size = a->u64(0, 1u << 30);
      text = "fault: every allocation of " + std::to_string(size) + " bytes fails";
      return [size](BootContext &c) { c.platform.faults().failAllocationsOfSize(size); };
    }
    if (auto a = n.opt("protocol")) {
      auto guid = readGuid(*a);
      EFI_STATUS st = status ? status : EFI_NOT_FOUND;
      text = "fault: look-ups of " + emu::guidName(guid) + " fail with " + statusName(st);
      return [=](BootContext &c) { c.platform.faults().failProtocolLookup(guid, st, times); };
    }
    if (auto a = n.opt("getVariable")) {
      auto name = readVariableName(*a);
      EFI_STATUS st = status ? status : EFI_DEVICE_ERROR;
      text = "fault: GetVariable(\"" + a->str() + "\") fails with " + statusName(st);
      return [=](BootContext &c) { c.platform.faults().failGetVariable(name, st, times); };
    }
    if (auto a = n.opt("setVariable")) {
      auto name = readVariableName(*a);
      EFI_STATUS st = status ? status : EFI_DEVICE_ERROR;
      text = "fault: SetVariable(\"" + a->str() + "\") fails with " + statusName(st);
      return [=](BootContext &c) { c.platform.faults().failSetVariable(name, st, times); };
    }
    if (auto a = n.opt("clear"); a && a->boolean()) {
      text = "fault: none from now on";
      return [](BootContext &c) { c.platform.faults().clear(); };
    }
    n.fail("one of allocation, allocationSize, protocol, getVariable, setVariable, clear");
  };
}

// ---------------------------------------------------------------------------
// Expectations

static bool kindMatches(const std::string &pattern, const std::string &kind) {
  if (!pattern.empty() && pattern.back() == '*') return kind.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0;
  return pattern == kind;
}

// `want` is a subset of `have`; numbers may be written as hex strings in `want`.
static bool jsonSubset(const json &want, const json &have) {
  if (want.is_object()) {
    if (!have.is_object()) return false;
    for (auto it = want.begin(); it != want.end(); ++it) {
      auto h = have.find(it.key());
      if (h == have.end() || !jsonSubset(*it, *h)) return false;
    }
    return true;
  }
  if (want.is_string() && have.is_number_unsigned()) {
    try {
      Node n(want, "");
      return n.u64() == have.get<uint64_t>();
    } catch (const ScenarioError &) {
      return false;
    }
  }
  if (want.is_string() && have.is_string()) {
    // Hex byte strings compare without regard to case or spacing.
    auto norm = [](std::string s) {
      std::string o;
      for (char c : s)
        if (c != ' ') o += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return o;
    };
    return norm(want.get<std::string>()) == norm(have.get<std::string>());
  }
  return want == have;
}

struct Matcher {
  std::string kind, image, text;
  std::optional<uint32_t> boot;
  json data;
  std::string describe() const {
    std::string d = kind.empty() ? "any record" : kind;
    if (!image.empty()) d += " by " + image;
    if (!text.empty()) d += " with \"" + text + "\"";
    if (!data.is_null()) d += " data " + data.dump();
    if (boot) d += " in boot " + std::to_string(*boot);
    return d;
  }
  bool matches(const emu::TraceRecord &r) const {
    if (!kind.empty() && !kindMatches(kind, r.kind)) return false;
    if (!image.empty() && image != r.image) return false;
    if (!text.empty() && r.text.find(text) == std::string::npos) return false;
    if (boot && *boot != r.boot) return false;
    if (!data.is_null() && !jsonSubset(data, r.data)) return false;
    return true;
  }
};

static Matcher compileMatcher(const Node &n, std::initializer_list<const char *> extra = {}) {
  std::vector<const char *> allowed = {"kind", "image", "text", "data", "boot"};
  allowed.insert(allowed.end(), extra.begin(), extra.end());
  for (auto &k : n.keys())
    if (std::find_if(allowed.begin(), allowed.end(), [&](const char *a) { return k == a; }) == allowed.end())
      throw ScenarioError(n.path() + "." + k, "unknown field in an expectation");
  Matcher m;
  if (auto k = n.opt("kind")) m.kind = k->str(128);
  if (auto k = n.opt("image")) m.image = k->str(128);
  if (auto k = n.opt("text")) m.text = k->str(1024);
  if (auto k = n.opt("boot")) m.boot = static_cast<uint32_t>(k->u64(0, 1000));
  if (auto k = n.opt("data")) {
    if (!k->isObject()) k->fail("an object of data fields");
    m.data = k->raw();
  }
  return m;
}

static void compileExpectations(const Node &list, CompiledScenario &s) {
  for (auto &e : list.items(10000)) {
    if (e.has("sequence")) {
      e.onlyKeys({"sequence"});
      std::vector<Matcher> seq;
      for (auto &i : e.at("sequence").items(1000)) seq.push_back(compileMatcher(i));
      std::string text = "in this order:";
      for (auto &m : seq) text += " [" + m.describe() + "]";
      s.expectations.push_back({text, false, [seq](const std::vector<emu::TraceRecord> &recs, const emu::Platform &) {
                                  size_t i = 0;
                                  for (auto &r : recs)
                                    if (i < seq.size() && seq[i].matches(r)) ++i;
                                  if (i == seq.size()) return std::string();
                                  return "no " + seq[i].describe() + " after the earlier ones";
                                }});
      continue;
    }
    if (e.has("variable")) {
      e.onlyKeys({"variable"});
      auto v = e.at("variable");
      v.onlyKeys({"name", "guid", "data", "absent", "attributes"});
      auto name = readVariableName(v.at("name"));
      auto nameText = v.at("name").str();
      auto guid = readGuid(v.at("guid"));
      bool absent = v.opt("absent") && v.at("absent").boolean();
      std::optional<std::vector<uint8_t>> data;
      if (auto d = v.opt("data")) data = d->bytes(64 * 1024);
      std::optional<uint32_t> attrs;
      if (auto a = v.opt("attributes")) attrs = static_cast<uint32_t>(a->u64(0, 7));
      std::string text = "variable \"" + nameText + "\" " + (absent ? "absent" : "present") + " at the end";
      s.expectations.push_back(
          {text, false, [=](const std::vector<emu::TraceRecord> &, const emu::Platform &p) -> std::string {
             auto *var = const_cast<emu::Platform &>(p).variables().find(name, guid);
             if (absent) return var ? "it exists (" + std::to_string(var->data.size()) + " bytes)" : "";
             if (!var) return "it does not exist";
             if (attrs && var->attributes != *attrs) return "attributes are " + std::to_string(var->attributes);
             if (data && var->data != *data) {
               std::string hex;
               char b[4];
               for (auto x : var->data) {
                 snprintf(b, sizeof b, "%02X ", x);
                 hex += b;
               }
               return "data is " + hex;
             }
             return "";
           }});
      continue;
    }
    auto m = compileMatcher(e, {"count", "min", "absent"});
    std::optional<uint64_t> count, min;
    bool absent = e.opt("absent") && e.at("absent").boolean();
    if (auto c = e.opt("count")) count = c->u64(0, 1u << 30);
    if (auto c = e.opt("min")) min = c->u64(0, 1u << 30);
    if (!count && !min && !absent) min = 1;
    std::string text = (absent ? "no " : "") + m.describe();
    if (count) text += ", exactly " + std::to_string(*count) + " time(s)";
    if (min && *min > 1) text += ", at least " + std::to_string(*min) + " times";
    bool violations = m.kind.rfind("violation", 0) == 0;
    s.expectations.push_back({text, violations, [=](const std::vector<emu::TraceRecord> &recs, const emu::Platform &) {
                                uint64_t n = 0;
                                for (auto &r : recs) n += m.matches(r);
                                if (absent && n) return std::to_string(n) + " found";
                                if (count && n != *count) return std::to_string(n) + " found";
                                if (min && n < *min) return std::to_string(n) + " found";
                                return std::string();
                              }});
  }
}

// ---------------------------------------------------------------------------

CompiledScenario compileScenario(const json &j) {
  registerModelCompilers();
  static bool coreRegistered = [] {
    registerCoreSteps();
    return true;
  }();
  (void)coreRegistered;

  Node root(j, "$");
  root.onlyKeys({"name", "description", "platform", "steps", "expect"});
  CompiledScenario s;
  if (auto n = root.opt("name")) s.name = n->str(200);
  if (auto n = root.opt("description")) s.description = n->str(4000);
  if (auto p = root.opt("platform")) compileMachine(*p, s, s.machine);
  else compileMachine(Node(json::object(), "$.platform"), s, s.machine);

  for (auto &step : root.at("steps").items(100000)) {
    if (!step.isObject() || step.raw().size() != 1) step.fail("an object with exactly one action, e.g. {\"dispatch\": \"MgmtAlert\"}");
    auto action = step.keys().front();
    auto arg = step.at(action);
    CompiledScenario::Step st;
    if (action == "reboot") {
      st.reboot = true;
      st.text = "reboot";
      if (!arg.isObject()) arg.fail("an object ({} or {\"platform\": {...}})");
      arg.onlyKeys({"platform"});
      if (auto p = arg.opt("platform")) {
        compileMachine(*p, s, st.rebootMachine);
        st.text += " into a changed machine";
      }
      s.steps.push_back(std::move(st));
      continue;
    }
    auto it = stepCompilers().find(action);
    if (it == stepCompilers().end()) {
      std::string known = "reboot";
      for (auto &[k, _] : stepCompilers()) known += ", " + k;
      throw ScenarioError(step.path() + "." + action, "unknown step (known: " + known + ")");
    }
    st.action = it->second(arg, st.text);
    s.steps.push_back(std::move(st));
  }
  if (auto e = root.opt("expect")) compileExpectations(*e, s);
  return s;
}

int runScenario(const CompiledScenario &s, const RunOptions &o) {
  std::ostream &out = o.out ? *o.out : std::cout;
  std::ostream &err = o.err ? *o.err : std::cerr;

  emu::NvStore nv;
  if (!o.nvramFile.empty() && std::filesystem::exists(o.nvramFile)) {
    try {
      nv = emu::NvStore::loadFile(o.nvramFile);
    } catch (const std::exception &e) {
      throw ScenarioError("", o.nvramFile + ": " + e.what());
    }
  }

  auto show = [&](const emu::TraceRecord &r) {
    if (o.quiet) return;
    if (!o.detail && r.depth > 0) return;
    if (!o.only.empty() && r.kind != "scenario.step") {
      bool keep = false;
      for (auto &p : o.only) keep |= r.kind.rfind(p, 0) == 0;
      if (!keep) return;
    }
    if (o.format == TraceFormat::Jsonl) out << emu::Trace::toJson(r).dump() << '\n';
    else out << emu::Trace::renderTextLine(r, o.colour) << '\n';
  };

  std::vector<emu::TraceRecord> all;
  std::unique_ptr<emu::Platform> platform;
  std::vector<PlatformAction> machine = s.machine;
  uint32_t boot = 0;
  std::vector<emu::Violation> violations;

  auto startBoot = [&] {
    emu::PlatformOptions po;
    po.imageDir = o.imageDir;
    po.nv = nv;
    po.boot = boot;
    po.strictBus = s.strictBus;
    platform = std::make_unique<emu::Platform>(po);
    platform->trace().addListener(show);
    for (auto &a : machine) a(*platform);
  };
  auto endBoot = [&] {
    endOfBootChecks(*platform);
    platform->checkPool();
    auto &recs = platform->trace().records();
    all.insert(all.end(), recs.begin(), recs.end());
    for (auto &v : platform->violations()) violations.push_back(v);
    nv = platform->nvSnapshot();
  };

  startBoot();
  size_t index = 0;
  for (auto &step : s.steps) {
    ++index;
    platform->trace().emit("scenario.step", "step " + std::to_string(index) + ": " + step.text,
                           {{"step", index}, {"action", step.text}}, "scenario");
    if (step.reboot) {
      endBoot();
      platform.reset();
      ++boot;
      if (!step.rebootMachine.empty()) machine = step.rebootMachine;
      startBoot();
      continue;
    }
    BootContext ctx{*platform, err};
    step.action(ctx);
  }
  endBoot();

  if (!o.nvramFile.empty()) nv.saveFile(o.nvramFile);

  int failed = 0;
  // Violations fail the run unless the scenario states which it expects.
  bool violationsExpected = std::any_of(s.expectations.begin(), s.expectations.end(),
                                        [](auto &e) { return e.expectsViolations; });
  for (auto &v : violations) {
    if (violationsExpected) break;
    err << "violation: " << v.kind << " by " << v.image << ": " << v.message << '\n';
    ++failed;
  }
  for (auto &e : s.expectations) {
    auto why = e.check(all, *platform);
    if (!why.empty()) {
      err << "expectation failed: " << e.text << ": " << why << '\n';
      ++failed;
    }
  }
  if (!failed && !o.quiet && o.format == TraceFormat::Text && !s.expectations.empty())
    out << "all " << s.expectations.size() << " expectations met\n";
  return failed ? 1 : 0;
}

}  // namespace fwsim
