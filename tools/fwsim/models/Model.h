// A model as a scenario sees it: its key under "platform.models", how it is
// attached, and how its settings are compiled (at boot, and by the "configure"
// step while a boot runs). Each model has one file in this folder that returns
// its ModelSpec; ModelTable.cpp lists them in attach order.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "FaultPlans.h"
#include "Scenario.h"

namespace fwsim {

struct ModelSpec {
  std::string key;    // under "platform.models"
  std::string title;  // in messages: "the ASF controller needs ..."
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
