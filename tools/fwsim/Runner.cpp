#include "Runner.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "Expectations.h"
#include "Machine.h"
#include "NvramFile.h"
#include "StoryView.h"
#include "emu/Faults.h"
#include "emu/NvStore.h"
#include "emu/StableTrace.h"

namespace fwsim {

namespace {

// The image directories named on the command line must exist.
void checkImageDirs(const RunOptions &o) {
  for (auto [option, dir] : {std::pair{"--image-dir", &o.imageDir}, std::pair{"--efi-dir", &o.efiImageDir}}) {
    if (dir->empty()) continue;
    std::error_code ec;
    if (!std::filesystem::exists(*dir, ec)) throw OptionError(std::string(option) + " " + *dir + ": no such directory");
    if (!std::filesystem::is_directory(*dir, ec))
      throw OptionError(std::string(option) + " " + *dir + ": not a directory");
  }
}

// Every image a step loads must be in the directory of the kind being booted
// before the first boot starts: a missing one found by its step would leave
// half a trace. Asked of the first boot's platform, before anything of the run
// is shown (a platform of its own for the question would cost a platform's
// set-up and tear-down on every run).
void checkImages(const CompiledScenario &s, const emu::Platform &p) {
  bool any = std::any_of(s.steps.begin(), s.steps.end(), [](auto &st) { return !st.images.empty(); });
  if (!any) return;
  std::vector<std::string> available = p.availableImages();
  bool efi = p.imageKind() == emu::ImageKind::Efi;
  const std::string &dir = efi ? p.efiImageDir() : p.imageDir();
  std::string kind = efi ? ".efi" : ".so";
  for (auto &st : s.steps)
    for (auto &name : st.images)
      if (std::find(available.begin(), available.end(), name) == available.end()) {
        std::string has;
        for (auto &a : available) has += (has.empty() ? "" : ", ") + a;
        throw ScenarioError(st.path, "no driver image named \"" + name + "\" in " + dir +
                                         (has.empty() ? " (it has no " + kind + " images)"
                                                      : " (its " + kind + " images: " + has + ")"));
      }
}

}  // namespace

int runScenario(const CompiledScenario &s, const RunOptions &o) {
  std::ostream &out = o.out ? *o.out : std::cout;
  std::ostream &err = o.err ? *o.err : std::cerr;

  checkImageDirs(o);
  emu::NvStore nv;
  if (!o.nvramFile.empty()) nv = loadNvramFile(o.nvramFile);

  // Every record goes through the namer, shown or not: what one record teaches
  // (an image's mapping, a pool block) names the addresses of those after it.
  emu::StableAddresses names;
  StoryView story(out, o.colour);
  auto show = [&](const emu::TraceRecord &raw) {
    if (o.quiet || o.format == TraceFormat::Chrome) return;
    const emu::TraceRecord *shown = &raw;
    emu::TraceRecord named;
    if (o.stableAddresses) {
      named = names.apply(raw);
      shown = &named;
    }
    const emu::TraceRecord &r = *shown;
    if (!o.detail && r.depth > 0) return;
    if (!o.only.empty() && r.kind != "scenario.step") {
      bool keep = false;
      for (auto &p : o.only) keep |= r.kind.rfind(p, 0) == 0;
      if (!keep) return;
    }
    if (o.format == TraceFormat::Story) story.record(r);
    else if (o.format == TraceFormat::Jsonl) out << emu::Trace::toJson(r).dump() << '\n';
    else out << emu::Trace::renderTextLine(r, o.colour) << '\n';
  };

  std::vector<emu::TraceRecord> all;
  std::unique_ptr<emu::Platform> platform;
  std::vector<PlatformAction> machine = s.machine;
  uint32_t boot = 0;
  std::vector<emu::Violation> violations;

  // Detail records (depth > 0: the bus cycles inside a root-bridge access,
  // most of a boot's records) are built and kept only when something will read
  // them: the output shows them, the report or Chrome trace holds every record,
  // or an expectation may match them or name them among the records nearest to
  // a miss (same kind pattern or same area, the part before the first dot).
  bool allDetails = (o.detail && !o.quiet) || o.format == TraceFormat::Chrome || !o.outputs.reportFile.empty();
  std::vector<std::string> expectedKinds;
  for (auto &e : s.expectations)
    for (auto &k : e.kinds) {
      allDetails |= k.empty();
      expectedKinds.push_back(k);
    }
  // A boot asks about hundreds of records of a handful of kinds: each kind is
  // decided once.
  auto keepDetail = [allDetails, expectedKinds,
                     decided = std::vector<std::pair<std::string, bool>>()](std::string_view kind) mutable {
    if (allDetails) return true;
    for (auto &[k, keep] : decided)
      if (k == kind) return keep;
    auto area = [](std::string_view k) { return k.substr(0, k.find('.')); };
    bool keep = std::any_of(expectedKinds.begin(), expectedKinds.end(),
                            [&](const std::string &k) { return kindMatches(k, kind) || area(k) == area(kind); });
    decided.emplace_back(kind, keep);
    return keep;
  };

  // A run that shows nothing, checks nothing and writes no report reads no
  // record at all (a fuzz run): it keeps none, nor the list of fault-point
  // passes (only an end-of-boot hook reads that). Its violations are kept
  // apart from the trace, so they still fail it.
  bool keepRecords = !o.quiet || o.format == TraceFormat::Chrome || !o.outputs.reportFile.empty() ||
                     !s.expectations.empty() || o.atBootEnd;

  auto startBoot = [&] {
    emu::PlatformOptions po;
    po.imageDir = o.imageDir;
    po.imageKind = o.imageKind;
    po.efiImageDir = o.efiImageDir;
    po.nv = nv;
    po.boot = boot;
    po.strictBus = s.strictBus;
    platform = std::make_unique<emu::Platform>(po);
    if (boot == 0) {
      checkImages(s, *platform);
      if (o.format == TraceFormat::Story && !o.quiet) story.header(s);
    }
    platform->trace().detailFilter = keepDetail;
    platform->trace().keepRecords = keepRecords;
    platform->faults().keepPasses = keepRecords;
    platform->trace().addListener(show);
    if (o.atBootStart) o.atBootStart(*platform);
    for (auto &a : machine) a(*platform);
  };
  auto endBoot = [&](bool last) {
    endOfBootChecks(*platform);
    platform->checkPool();
    if (o.atBootEnd) o.atBootEnd(*platform);
    dumpBoot(o.outputs, *platform, last);
    auto recs = platform->trace().takeRecords();
    if (all.empty()) all = std::move(recs);
    else all.insert(all.end(), std::make_move_iterator(recs.begin()), std::make_move_iterator(recs.end()));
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

  if (!o.nvramFile.empty()) saveNvramFile(nv, o.nvramFile);
  if (o.format == TraceFormat::Story && !o.quiet) story.summary();

  int failed = 0;
  ReportInput report;
  // Violations fail the run unless the scenario states which it expects.
  bool violationsExpected =
      std::any_of(s.expectations.begin(), s.expectations.end(), [](auto &e) { return e.expectsViolations; });
  for (auto &v : violations) {
    if (violationsExpected) break;
    err << "violation: " << v.kind << " by " << v.image << ": " << v.message << '\n';
    report.unexpectedViolations.push_back(v.kind + " by " + v.image + ": " + v.message);
    ++failed;
  }
  std::vector<emu::TraceRecord> named;  // the records as a failure shows them: addresses named
  for (auto &e : s.expectations) {
    auto why = e.check(all, *platform);
    report.expectations.push_back({e.text, why});
    if (why.empty()) continue;
    ++failed;
    err << "expectation failed: " << (e.path.empty() ? "" : e.path + ": ") << e.text << ": " << why << '\n';
    if (!e.show) continue;
    auto indices = e.show(all);
    if (indices.empty()) {
      err << "  no record comes close\n";
      continue;
    }
    if (named.empty()) {
      emu::StableAddresses n;
      for (auto &r : all) named.push_back(n.apply(r));
    }
    bool noneMatched = why.rfind("0 found", 0) == 0 || why.rfind("no ", 0) == 0;
    err << (noneMatched ? "  nearest records:\n" : "  records that match:\n");
    for (auto i : indices) err << "  " << emu::Trace::renderTextLine(named[i]) << '\n';
  }
  report.passed = failed == 0;
  RunOutputs outputs = o.outputs;
  outputs.chromeTrace = o.format == TraceFormat::Chrome;
  writeRunOutputs(outputs, std::move(report), s.name, s.description, all, out);
  bool readable = o.format == TraceFormat::Text || o.format == TraceFormat::Story;
  if (!failed && !o.quiet && readable && !s.expectations.empty())
    out << "all " << s.expectations.size() << " expectations met\n";
  return failed ? 1 : 0;
}

}  // namespace fwsim
