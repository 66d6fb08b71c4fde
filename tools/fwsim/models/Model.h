// A model's outward face: its key under "platform.models", how it is attached,
// how its settings are compiled (at boot, and by the "configure" step while a
// boot runs), the record kinds it writes and the registers an expectation may
// read. Each model has one file in this folder that returns its ModelSpec;
// ModelTable.cpp lists them in attach order. The runner's list of kinds, the
// expectation compiler, `fwsim list models|kinds` and the reference sections
// of docs/scenario-format.md and docs/trace-format.md are gathered from these.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Dump.h"
#include "FaultPlans.h"
#include "Scenario.h"
#include "TraceKinds.h"
#include "steps/Step.h"

namespace fwsim {

// A register as an expectation reads it at the end of a run, through the
// model's back door (no access is traced, nothing changes).
struct RegisterRead {
  std::string name;    // in messages: "PM1_STS", "NIC NVRAM 0x0C4"
  unsigned width = 4;  // bytes: 1, 2 or 4
  // The value, or nothing with the reason (e.g. the model is switched off).
  std::function<std::optional<uint32_t>(const emu::Platform &, std::string &why)> read;
};

// A form of {"register": {...}} that names one of the model's registers.
struct ReadableRegister {
  std::string key;                     // the form's own key: {"pm1": "PM1_STS", ...}
  std::vector<std::string> extraKeys;  // other keys of the form, besides "value" and "mask"
  std::string form;                    // the form as docs/scenario-format.md shows it
  std::string meaning;                 // one line
  // Reads the form (the whole "register" object) into what to read.
  std::function<RegisterRead(const Node &)> compile;
};

struct ModelSpec {
  std::string key;          // under "platform.models"
  std::string title;        // in messages: "the ASF controller needs ..."
  std::string hardware;     // what it stands for: the protocols and hardware (one line, for the docs)
  std::string settingsDoc;  // its settings as docs/scenario-format.md lists them ("none" when it takes none)
  // The record kinds it writes, with their data fields and meaning.
  std::vector<TraceKind> kinds;
  // The registers an expectation may read.
  std::vector<ReadableRegister> registers;
  // A number a data field of its records may be matched by name ("cdrom" for
  // a `deviceType`); nothing when the field or the name is not the model's.
  std::function<std::optional<uint64_t>(const std::string &field, const std::string &name)> namedValue;
  // Keys of models that must be attached (earlier in the table) for this one to attach.
  std::vector<std::string> needs;
  // Attaches the model in its default state.
  PlatformAction attach;
  // Compiles settings into an action on the attached model; null when the
  // model takes no settings.
  std::function<PlatformAction(const Node &)> settings;
  // For a model whose settings fix its hardware when it is attached: compiles
  // an attach action from its settings (an empty object for the defaults).
  // Used instead of `attach` and `settings`.
  std::function<PlatformAction(const Node &)> attachWith;
  // A check the model makes at the end of every boot (e.g. writes that met a
  // locked region), so that it shows in the trace and as a violation.
  std::function<void(emu::Platform &)> endOfBoot;
  // Steps it offers a scenario's "steps" list, by name ("hostNotify").
  std::map<std::string, StepCompiler> steps;
  // Forms of a "platform.hobs" entry it offers, by key ({"asfReady": true}):
  // each compiles the entry (the whole object) into the action that adds the HOB.
  std::map<std::string, std::function<PlatformAction(const Node &)>> hobs;
  // Writes what it holds at the end of a boot into a --dump directory (Dump.h).
  std::function<void(emu::Platform &, DumpFiles &)> dump;
};

// Every model, in the order they are attached.
const std::vector<ModelSpec> &modelTable();
const ModelSpec *findModel(const std::string &key);

// The attached model a setting or a step acts on.
template <class M>
M &need(emu::Platform &p, const char *what) {
  if (auto *m = p.find<M>()) return *m;
  throw ScenarioError("", std::string("this step needs the ") + what + " model, which the scenario switched off");
}

// Runs a list of compiled setting actions on the attached model M.
template <class M>
PlatformAction onModel(const char *what, std::vector<std::function<void(M &)>> acts) {
  return [what, acts = std::move(acts)](emu::Platform &p) {
    auto &m = need<M>(p, what);
    for (auto &f : acts) f(m);
  };
}

// A setting that makes a model member fail: when `key` is present, its fault
// plan (FaultPlans.h) is read now and handed to `fail` on the attached model.
template <class M, class Fail>
void faultSetting(const Node &n, const std::string &key, std::vector<std::function<void(M &)>> &acts, Fail fail) {
  if (auto v = n.opt(key)) acts.push_back([plan = parseFaultPlan(*v), fail](M &m) { (m.*fail)(plan); });
}

inline uint32_t u32(const Node &n) { return static_cast<uint32_t>(n.u64(0, 0xFFFFFFFF)); }

}  // namespace fwsim
