/*
 * Compiles the "platform" section of a scenario into a list of actions that later build the
 * machine on an emu::Platform. Field checks happen while compiling, so a bad field throws a
 * ScenarioError before these actions run. compileMachine appends the model actions first, then
 * Setup, variables and HOBs. The actions hold copies of the values they need, because the Nodes
 * they were read from only point into json. Model-specific work comes from the entries of
 * modelTable().
 */
#include "Machine.h"

#include <algorithm>

#include "DefaultNotebook.h"
#include "efi/guid/SetupVariable.h"
#include "emu/Hobs.h"
#include "emu/SetupVariable.h"
#include "emu/Variables.h"
#include "models/Model.h"

namespace fwsim {

using nlohmann::json;

namespace {

// Starts from the notebook's default Setup contents, applies the size and then the byte patches,
// and stores the result in one action.
void compileSetup(const Node &n, std::vector<PlatformAction> &machine) {
  if (n.isNull()) return;
  n.onlyKeys({"size", "bytes", "absent"});
  // With "absent" true the variable is erased, and "size" and "bytes" are not looked at.
  if (auto a = n.opt("absent"); a && a->boolean()) {
    machine.push_back([](emu::Platform &p) { p.variables().erase(u"Setup", gSetupVariableGuid); });
    return;
  }
  auto data = notebook::setupVariable();
  // Growing fills with zeros and shrinking cuts the tail. This comes before the patches so that
  // their offsets are checked against the final size.
  if (auto size = n.opt("size")) data.resize(size->u64(0, 65536), 0);
  if (auto bytes = n.opt("bytes")) {
    for (auto &key : bytes->keys()) {
      // A Node keeps only a pointer, so the key needs a json value that lives as long as off.
      // Reading it through u64 lets an offset be "16" or "0x10".
      json keyText = key;
      Node off(keyText, bytes->path() + "[\"" + key + "\"]");
      // With no data the upper bound is 0 rather than a wrapped size() - 1; offset 0 then passes
      // this check and is refused by the next line.
      auto o = off.u64(0, data.size() ? data.size() - 1 : 0);
      if (data.empty()) off.fail("an offset inside \"Setup\" (its size is 0)");
      auto value = bytes->at(key);
      // One byte: a number or a "0x.." string; several: an array or a hex string.
      bool several = value.isArray() || (value.isString() && value.str().rfind("0x", 0) != 0);
      // "0x1B" sets one byte, while "0A 1B" at offset 4 sets bytes 4 and 5.
      if (several) {
        auto b = value.bytes(data.size());
        if (o + b.size() > data.size()) value.fail("bytes that fit inside \"Setup\"");
        std::copy(b.begin(), b.end(), data.begin() + static_cast<long>(o));
      } else {
        data[o] = static_cast<uint8_t>(value.u64(0, 255));
      }
    }
  }
  machine.push_back([data](emu::Platform &p) { emu::setSetupVariable(p, data); });
}

void compileVariables(const Node &n, std::vector<PlatformAction> &machine) {
  for (auto &v : n.items(1000)) {
    v.onlyKeys({"name", "guid", "attributes", "data"});
    auto name = readVariableName(v.at("name"));
    auto guid = readGuid(v.at("guid"));
    // By default the non-volatile, boot-service and runtime bits are set (1 + 2 + 4).
    uint32_t attrs = 7;
    if (auto a = v.opt("attributes")) attrs = static_cast<uint32_t>(a->u64(1, 7));
    auto data = v.at("data").bytes(64 * 1024);
    // Captures by copy, since v and the locals are gone when the action runs. With attributes 6
    // the non-volatile bit is clear, so the variable is set without looking for an existing one.
    machine.push_back([=](emu::Platform &p) {
      // A non-volatile variable carried over from the previous boot wins:
      // the scenario describes the machine as it left the factory.
      if ((attrs & EFI_VARIABLE_NON_VOLATILE) && p.variables().find(name, guid)) return;
      p.variables().set(name, guid, attrs, data);
    });
  }
}

void compileHobs(const Node &n, std::vector<PlatformAction> &machine) {
  for (auto &h : n.items(1000)) {
    // A form a model offers ({"asfReady": true}), or a GUID HOB with its payload.
    const std::function<PlatformAction(const Node &)> *form = nullptr;
    for (auto &m : modelTable())
      for (auto &[key, compile] : m.hobs)
        if (!form && h.has(key)) form = &compile;
    if (form) {
      // The model's compiler receives the whole entry, as the onlyKeys check below covers just the
      // GUID form.
      machine.push_back((*form)(h));
    } else {
      h.onlyKeys({"guid", "payload"});
      auto guid = readGuid(h.at("guid"));
      std::vector<uint8_t> payload;
      if (auto pl = h.opt("payload")) payload = pl->bytes(60000);
      machine.push_back([guid, payload](emu::Platform &p) { p.hobs().addGuidHob(guid, payload); });
    }
  }
}

// One model's entry under "platform.models": false, the model is absent;
// true, present with its defaults; an object, present with these settings.
// Returns whether the model is present.
bool compileModel(const ModelSpec &m, const Node &n, std::vector<PlatformAction> &machine) {
  if (m.attachWith) {
    if (n.raw().is_boolean() && !n.boolean()) return false;
    // This object lives only until the return, so the action attachWith makes must not keep the
    // Node or a pointer into it.
    json empty = json::object();
    machine.push_back(m.attachWith(n.raw().is_boolean() ? Node(empty, n.path()) : n));
    return true;
  }
  if (n.raw().is_boolean()) {
    if (n.boolean()) machine.push_back(m.attach);
    return n.boolean();
  }
  if (!n.isObject()) n.fail("true, false or an object of settings");
  // The attach action goes in ahead of the settings action, so the settings find the model in
  // place.
  machine.push_back(m.attach);
  if (m.settings) machine.push_back(m.settings(n));
  else n.onlyKeys({});
  return true;
}

// Every model in attach order: the notebook has them all unless the scenario
// switches one off.
std::vector<std::string> compileModels(const std::optional<Node> &models, const std::string &path,
                                       std::vector<PlatformAction> &machine) {
  std::vector<std::string> present;
  for (auto &m : modelTable()) {
    json defaults = true;
    Node n = models && models->has(m.key) ? models->at(m.key) : Node(defaults, path + "." + m.key);
    if (!compileModel(m, n, machine)) continue;
    // present holds only models already handled, so a needed model must stand earlier in the table
    // as well as be switched on. Switching off a model that a present one needs is therefore an
    // error.
    for (auto &need : m.needs)
      if (std::find(present.begin(), present.end(), need) == present.end()) {
        auto *other = findModel(need);
        throw ScenarioError(path + "." + m.key,
                            "the " + m.title + " needs the " + (other ? other->title : need) + " (\"" + need + "\")");
      }
    present.push_back(m.key);
  }
  return present;
}

}  // namespace

void compileMachine(const Node &platform, CompiledScenario &s, std::vector<PlatformAction> &machine) {
  platform.onlyKeys({"strictBus", "setup", "variables", "hobs", "models"});
  if (auto b = platform.opt("strictBus")) s.strictBus = b->boolean();
  std::optional<Node> models = platform.opt("models");
  // compileModels looks up only keys from the table, so without this check a misspelt model name
  // would be ignored.
  if (models) {
    for (auto &key : models->keys())
      if (!findModel(key)) {
        std::string known;
        for (auto &m : modelTable()) known += (known.empty() ? "" : ", ") + m.key;
        throw ScenarioError(models->path() + "." + key, "unknown model (known: " + known + ")");
      }
  }
  auto present = compileModels(models, "$.platform.models", machine);
  // Only a call that finds the summary empty fills it, so compiling another machine into the same
  // scenario leaves the first description in place.
  if (s.machineSummary.empty()) {
    // The header of the story view: which models, and what differs from the notebook as shipped.
    for (auto &key : present) s.machineSummary.push_back(findModel(key)->title);
    if (platform.has("setup")) s.machineSummary.push_back("Setup changed");
    if (auto h = platform.opt("hobs")) s.machineSummary.push_back(std::to_string(h->raw().size()) + " HOB(s)");
    if (auto v = platform.opt("variables"))
      s.machineSummary.push_back(std::to_string(v->raw().size()) + " variable(s)");
    if (s.strictBus) s.machineSummary.push_back("strict bus");
  }
  // Setup is compiled even when the scenario does not mention it, which gives the machine the
  // default variable. The temporary json lasts until the call returns, and the action keeps its
  // own copy of the bytes.
  if (auto setup = platform.opt("setup")) compileSetup(*setup, machine);
  else compileSetup(Node(json::object(), platform.path() + ".setup"), machine);
  if (auto v = platform.opt("variables")) compileVariables(*v, machine);
  if (auto h = platform.opt("hobs")) compileHobs(*h, machine);
}

// Calls the hook of each table entry that has one, whether or not the scenario attached that
// model, so a hook must cope with its model being absent.
void endOfBootChecks(emu::Platform &platform) {
  for (auto &m : modelTable())
    if (m.endOfBoot) m.endOfBoot(platform);
}

}  // namespace fwsim
