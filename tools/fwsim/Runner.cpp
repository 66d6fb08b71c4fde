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

// What the output shows of each record, as it is emitted. Every record goes
// through the namer, shown or not: what one record teaches (an image's
// mapping, a pool block) names the addresses of those after it.
class RecordPrinter {
 public:
  RecordPrinter(const RunOptions &o, std::ostream &out) : o_(o), out_(out), story_(out, o.colour) {}

  bool printsRecords() const { return !o_.quiet && o_.format != TraceFormat::Chrome; }

  void operator()(const emu::TraceRecord &raw) {
    if (!printsRecords()) return;
    const emu::TraceRecord *shown = &raw;
    emu::TraceRecord named;
    if (o_.stableAddresses) {
      named = names_.apply(raw);
      shown = &named;
    }
    if (wanted(*shown)) print(*shown);
  }

  void header(const CompiledScenario &s) {
    if (o_.format == TraceFormat::Story && !o_.quiet) story_.header(s);
  }
  void summary() {
    if (o_.format == TraceFormat::Story && !o_.quiet) story_.summary();
  }

 private:
  // Detail records only with --detail; with --only, the kinds it names and the steps.
  bool wanted(const emu::TraceRecord &r) const {
    if (!o_.detail && r.depth > 0) return false;
    if (o_.only.empty() || r.kind == "scenario.step") return true;
    return std::any_of(o_.only.begin(), o_.only.end(), [&](auto &p) { return r.kind.rfind(p, 0) == 0; });
  }
  void print(const emu::TraceRecord &r) {
    if (o_.format == TraceFormat::Story) story_.record(r);
    else if (o_.format == TraceFormat::Jsonl) out_ << emu::Trace::toJson(r).dump() << '\n';
    else out_ << emu::Trace::renderTextLine(r, o_.colour) << '\n';
  }

  const RunOptions &o_;
  std::ostream &out_;
  StoryView story_;
  emu::StableAddresses names_;
};

// Which records a run builds and keeps.
struct RecordPolicy {
  // Detail records (depth > 0: the bus cycles inside a root-bridge access,
  // most of a boot's records) are built and kept only when something will read
  // them: the output shows them, the report or Chrome trace holds every record,
  // or an expectation may match them or name them among the records nearest to
  // a miss (same kind pattern or same area, the part before the first dot).
  bool allDetails = false;
  std::vector<std::string> expectedKinds;
  // A run that shows nothing, checks nothing and writes no report reads no
  // record at all (a fuzz run): it keeps none, nor the list of fault-point
  // passes (only an end-of-boot hook reads that). Its violations are kept
  // apart from the trace, so they still fail it.
  bool keepRecords = true;

  RecordPolicy(const CompiledScenario &s, const RunOptions &o) {
    bool report = o.format == TraceFormat::Chrome || !o.outputs.reportFile.empty();
    allDetails = (o.detail && !o.quiet) || report;
    for (auto &e : s.expectations)
      for (auto &k : e.kinds) {
        allDetails |= k.empty();
        expectedKinds.push_back(k);
      }
    keepRecords = !o.quiet || report || !o.outputs.pcapFile.empty() || !s.expectations.empty() || o.atBootEnd;
  }

  // The trace's detail filter. A boot asks about hundreds of records of a
  // handful of kinds: each kind is decided once.
  std::function<bool(std::string_view)> detailFilter() const {
    // Nothing reads a detail record (a quiet run): none is kept, none asked about.
    if (!allDetails && expectedKinds.empty()) return [](std::string_view) { return false; };
    return [all = allDetails, expected = expectedKinds,
            decided = std::vector<std::pair<std::string, bool>>()](std::string_view kind) mutable {
      if (all) return true;
      for (auto &[k, keep] : decided)
        if (k == kind) return keep;
      auto area = [](std::string_view k) { return k.substr(0, k.find('.')); };
      bool keep = std::any_of(expected.begin(), expected.end(),
                              [&](const std::string &k) { return kindMatches(k, kind) || area(k) == area(kind); });
      decided.emplace_back(kind, keep);
      return keep;
    };
  }
};

// The boots of one run, one platform at a time: each starts from the
// scenario's machine and the NV store the one before left, and hands its
// records, violations and NV store on when it ends.
class Boots {
 public:
  Boots(const CompiledScenario &s, const RunOptions &o, RecordPrinter &printer)
      : s_(s), o_(o), printer_(printer), policy_(s, o), machine_(&s.machine) {
    if (!o.nvramFile.empty()) nv_ = loadNvramFile(o.nvramFile);
  }

  void start() {
    emu::PlatformOptions po;
    po.imageDir = o_.imageDir;
    po.imageKind = o_.imageKind;
    po.efiImageDir = o_.efiImageDir;
    po.nv = nv_;
    po.boot = boot_;
    po.strictBus = s_.strictBus;
    po.keepRecords = policy_.keepRecords;
    platform_ = std::make_unique<emu::Platform>(po);
    if (boot_ == 0) {
      checkImages(s_, *platform_);
      printer_.header(s_);
    }
    platform_->trace().detailFilter = policy_.detailFilter();
    platform_->trace().keepRecords = policy_.keepRecords;
    platform_->faults().keepPasses = policy_.keepRecords;
    // A run that prints no records as they come needs no listener: without
    // one, port and window accesses keep their records in the trace's short
    // form until they are read.
    if (printer_.printsRecords()) platform_->trace().addListener([this](const emu::TraceRecord &r) { printer_(r); });
    if (o_.atBootStart) o_.atBootStart(*platform_);
    for (auto &a : *machine_) a(*platform_);
    if (o_.afterMachine) (*o_.afterMachine)(*platform_);
  }

  void end(bool last) {
    endOfBootChecks(*platform_);
    platform_->checkPool();
    platform_->traceStackUse();
    if (o_.atBootEnd) o_.atBootEnd(*platform_);
    dumpBoot(o_.outputs, *platform_, last);
    auto recs = platform_->trace().takeRecords();
    if (records_.empty()) records_ = std::move(recs);
    else records_.insert(records_.end(), std::make_move_iterator(recs.begin()), std::make_move_iterator(recs.end()));
    for (auto &v : platform_->violations()) violations_.push_back(v);
    nv_ = platform_->nvSnapshot();
  }

  // Ends this boot and starts the next, on the machine the reboot step names
  // (the same one when it names none).
  void reboot(const std::vector<PlatformAction> &machine) {
    end(false);
    platform_.reset();
    ++boot_;
    if (!machine.empty()) machine_ = &machine;
    start();
  }

  // After the last boot: the NV store to the file it came from.
  void saveNv() const {
    if (!o_.nvramFile.empty()) saveNvramFile(nv_, o_.nvramFile);
  }

  emu::Platform &platform() { return *platform_; }
  const std::vector<emu::TraceRecord> &records() const { return records_; }
  const std::vector<emu::Violation> &violations() const { return violations_; }

 private:
  const CompiledScenario &s_;
  const RunOptions &o_;
  RecordPrinter &printer_;
  RecordPolicy policy_;
  const std::vector<PlatformAction> *machine_;  // the scenario's, or the last reboot step's
  emu::NvStore nv_;
  uint32_t boot_ = 0;
  std::unique_ptr<emu::Platform> platform_;
  std::vector<emu::TraceRecord> records_;
  std::vector<emu::Violation> violations_;
};

// Carries out the steps in order, each announced by a scenario.step record.
void runSteps(const CompiledScenario &s, Boots &boots, std::ostream &err) {
  size_t index = 0;
  for (auto &step : s.steps) {
    ++index;
    boots.platform().trace().emit("scenario.step", "step " + std::to_string(index) + ": " + step.text,
                                  {{"step", index}, {"action", step.text}}, "scenario");
    if (step.reboot) {
      boots.reboot(step.rebootMachine);
      continue;
    }
    BootContext ctx{boots.platform(), err};
    step.action(ctx);
  }
}

// Violations fail the run unless the scenario states which it expects.
int judgeViolations(const CompiledScenario &s, const std::vector<emu::Violation> &violations, ReportInput &report,
                    std::ostream &err) {
  bool expected =
      std::any_of(s.expectations.begin(), s.expectations.end(), [](auto &e) { return e.expectsViolations; });
  if (expected) return 0;
  for (auto &v : violations) {
    err << "violation: " << v.kind << " by " << v.image << ": " << v.message << '\n';
    report.unexpectedViolations.push_back(v.kind + " by " + v.image + ": " + v.message);
  }
  return static_cast<int>(violations.size());
}

// Checks every expectation; a miss is printed with the records that match it
// or, when none does, the nearest ones (addresses named).
int judgeExpectations(const CompiledScenario &s, const std::vector<emu::TraceRecord> &all, emu::Platform &platform,
                      ReportInput &report, std::ostream &err) {
  int failed = 0;
  std::vector<emu::TraceRecord> named;
  for (auto &e : s.expectations) {
    auto why = e.check(all, platform);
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
  return failed;
}

}  // namespace

int runScenario(const CompiledScenario &s, const RunOptions &o) {
  std::ostream &out = o.out ? *o.out : std::cout;
  std::ostream &err = o.err ? *o.err : std::cerr;

  checkImageDirs(o);
  RecordPrinter printer(o, out);
  Boots boots(s, o, printer);
  boots.start();
  runSteps(s, boots, err);
  boots.end(true);
  boots.saveNv();
  printer.summary();

  ReportInput report;
  int failed = judgeViolations(s, boots.violations(), report, err);
  failed += judgeExpectations(s, boots.records(), boots.platform(), report, err);
  report.passed = failed == 0;

  RunOutputs outputs = o.outputs;
  outputs.chromeTrace = o.format == TraceFormat::Chrome;
  writeRunOutputs(outputs, std::move(report), s.name, s.description, boots.records(), out);
  bool readable = o.format == TraceFormat::Text || o.format == TraceFormat::Story;
  if (!failed && !o.quiet && readable && !s.expectations.empty())
    out << "all " << s.expectations.size() << " expectations met\n";
  return failed ? 1 : 0;
}

}  // namespace fwsim
