#include "Runner.h"

#include <filesystem>
#include <iostream>

#include "Machine.h"
#include "emu/NvStore.h"

namespace fwsim {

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
    if (o.quiet || o.format == TraceFormat::Chrome) return;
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
    po.imageKind = o.imageKind;
    po.efiImageDir = o.efiImageDir;
    po.nv = nv;
    po.boot = boot;
    po.strictBus = s.strictBus;
    platform = std::make_unique<emu::Platform>(po);
    platform->trace().addListener(show);
    for (auto &a : machine) a(*platform);
  };
  auto endBoot = [&](bool last) {
    endOfBootChecks(*platform);
    platform->checkPool();
    dumpBoot(o.outputs, *platform, last);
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
      endBoot(false);
      platform.reset();
      ++boot;
      if (!step.rebootMachine.empty()) machine = step.rebootMachine;
      startBoot();
      continue;
    }
    BootContext ctx{*platform, err};
    step.action(ctx);
  }
  endBoot(true);

  if (!o.nvramFile.empty()) nv.saveFile(o.nvramFile);

  int failed = 0;
  ReportInput report;
  // Violations fail the run unless the scenario states which it expects.
  bool violationsExpected = std::any_of(s.expectations.begin(), s.expectations.end(),
                                        [](auto &e) { return e.expectsViolations; });
  for (auto &v : violations) {
    if (violationsExpected) break;
    err << "violation: " << v.kind << " by " << v.image << ": " << v.message << '\n';
    report.unexpectedViolations.push_back(v.kind + " by " + v.image + ": " + v.message);
    ++failed;
  }
  for (auto &e : s.expectations) {
    auto why = e.check(all, *platform);
    report.expectations.push_back({e.text, why});
    if (!why.empty()) {
      err << "expectation failed: " << e.text << ": " << why << '\n';
      ++failed;
    }
  }
  report.passed = failed == 0;
  RunOutputs outputs = o.outputs;
  outputs.chromeTrace = o.format == TraceFormat::Chrome;
  writeRunOutputs(outputs, std::move(report), s.name, s.description, all, out);
  if (!failed && !o.quiet && o.format == TraceFormat::Text && !s.expectations.empty())
    out << "all " << s.expectations.size() << " expectations met\n";
  return failed ? 1 : 0;
}

}  // namespace fwsim
