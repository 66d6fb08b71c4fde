/*
 * Prints a run as a readable story while its records arrive. The caller passes the scenario to
 * header(), then each record in order to record(), and calls summary() at the end. routine()
 * decides whether a record gets its own line or is only counted in folded_, and foldLine() prints
 * and empties those counts before the next visible line. Visible records of driver images also add
 * to drivers_, from which summary() builds its totals, so folded records are missing from those
 * totals.
 */
#include "StoryView.h"

#include <algorithm>

namespace fwsim {

namespace {

constexpr size_t kLineWidth = 132;

bool startsWith(const std::string &s, const char *p) { return s.rfind(p, 0) == 0; }
bool endsWith(const std::string &s, const std::string &e) {
  return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
}

// A missing or non-string status comes back empty, which routine() accepts as no failure for
// look-ups and reads.
std::string status(const emu::TraceRecord &r) {
  auto it = r.data().find("status");
  return it != r.data().end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What a folded record counts as.
std::string foldedAs(const emu::TraceRecord &r) {
  if (startsWith(r.kind, "pool.") || startsWith(r.kind, "pages.")) return "pool";
  if (r.kind == "driver.supported" || r.kind == "driver.connect") return "binding probes";
  if (startsWith(r.kind, "protocol.")) return "look-ups";
  if (startsWith(r.kind, "event.") || startsWith(r.kind, "tpl.")) return "event bookkeeping";
  if (r.kind == "image.load") return "image loads";
  return "reads";
}

// Plain English for the counts at the end ("smbus.execute" x 12 -> "12 SMBus transactions").
std::string countName(const std::string &kind, size_t n) {
  static const std::map<std::string, std::string> names = {{"smbus.execute", "SMBus transactions"},
                                                           {"variable.set", "variables set"},
                                                           {"protocol.install", "protocols installed"},
                                                           {"acpi.set-table", "ACPI tables"},
                                                           {"smbios.add", "SMBIOS records"},
                                                           {"bootscript.write", "boot-script entries"},
                                                           {"event.notify", "notifications run"},
                                                           {"legacy.write", "legacy-region writes"},
                                                           {"rootbridge.pci-write", "PCI writes"},
                                                           {"pciio.pci-write", "PCI writes"},
                                                           {"nic.nvram.write", "NIC NVRAM writes"},
                                                           {"pm1.write", "PM1 writes"},
                                                           {"violation", "VIOLATIONS"},
                                                           {"statuscode.report", "status codes reported"}};
  // A kind without an entry prints under its own name: three "stall" records give "3 stall".
  auto it = names.find(kind);
  return std::to_string(n) + " " + (it == names.end() ? kind : it->second);
}

}  // namespace

bool StoryView::routine(const emu::TraceRecord &r) {
  // This test comes first, so a record deeper than 0 folds whatever its kind or status.
  if (r.depth > 0) return true;
  const auto &k = r.kind;
  if (startsWith(k, "pool.") || startsWith(k, "pages.") || startsWith(k, "tpl.")) return true;
  // A driver binding that refuses a controller is how connecting works, not news.
  if (k == "driver.supported") return status(r) == "EFI_UNSUPPORTED";
  if (k == "driver.connect" || k == "image.load" || k == "event.create" || k == "event.close" || k == "event.signal" ||
      k == "statuscode.listener" || k == "smm.in-smm" || k == "hob.add")
    return true;
  // A look-up folds when it has no status, succeeded or found nothing; another failure stays
  // visible, such as protocol.handle with EFI_INVALID_PARAMETER.
  if (k == "protocol.open" || k == "protocol.close" || k == "protocol.locate" || k == "protocol.handle" ||
      k == "protocol.locate-handle" || k == "protocol.locate-device-path" || k == "protocol.notify-register")
    // EFI_UNSUPPORTED: the handle does not carry the protocol, which is how a
    // driver binding's Supported() learns that a controller is not its own.
    return status(r).empty() || status(r) == "EFI_SUCCESS" || status(r) == "EFI_NOT_FOUND" ||
           (k == "protocol.open" && status(r) == "EFI_UNSUPPORTED");
  // Reads are how a driver looks; what it writes is what it does.
  if (endsWith(k, ".read") || endsWith(k, "-read") || k == "variable.get" || k == "nic.nvram.poll" ||
      k == "nic.lock.request" || k == "nic.lock.grant" || k == "nic.lock.release" || k == "oemdata.read-item")
    return status(r).empty() || status(r) == "EFI_SUCCESS" || status(r) == "EFI_NOT_FOUND" ||
           status(r) == "EFI_BUFFER_TOO_SMALL";
  // A kind that matches none of the tests above is shown, so a newly added one stays visible until
  // it is listed as routine.
  return false;
}

std::string StoryView::paint(const char *code, const std::string &text) const {
  return colour_ ? std::string(code) + text + "\x1b[0m" : text;
}

void StoryView::header(const CompiledScenario &s) {
  out_ << paint("\x1b[1m", "scenario " + (s.name.empty() ? std::string("(unnamed)") : s.name)) << '\n';
  if (!s.description.empty()) out_ << "  " << s.description << '\n';
  if (!s.machineSummary.empty()) {
    std::string line = "  machine:";
    for (auto &m : s.machineSummary) {
      // The 2 stands for the space and comma added with each item. With 120 characters on the
      // line, a 10-character item still fits (132), while an 11-character one starts a new line.
      if (line.size() + m.size() + 2 > kLineWidth) {
        out_ << line << '\n';
        line = "          ";
      }
      line += " " + m + ",";
    }
    // Drops the comma after the last item; the emptiness test above guarantees there is one.
    line.pop_back();
    out_ << line << '\n';
  }
  out_ << paint("\x1b[2m", "  (the full trace: --trace text; for programs: --trace jsonl)") << '\n';
}

void StoryView::foldLine() {
  if (folded_.empty()) return;
  size_t total = 0;
  std::string parts;
  // Twelve pool records and three reads print as "15 routine: 12 pool, 3 reads", in alphabetical
  // order because folded_ is a map.
  for (auto &[what, n] : folded_) {
    total += n;
    parts += (parts.empty() ? "" : ", ") + std::to_string(n) + " " + what;
  }
  out_ << paint("\x1b[2m", "      . " + std::to_string(total) + " routine: " + parts) << '\n';
  folded_.clear();
}

void StoryView::record(const emu::TraceRecord &r) {
  // Pending counts belong to the boot that just ended, so they are printed before the new boot's
  // heading.
  if (r.boot != boot_) {
    foldLine();
    boot_ = r.boot;
    out_ << paint("\x1b[1m", "boot " + std::to_string(boot_)) << '\n';
  }
  if (r.kind == "scenario.step") {
    foldLine();
    inStep_ = true;
    out_ << paint("\x1b[1;34m", r.text) << '\n';
    return;
  }
  if (!inStep_) {
    // The platform's own set-up: protocols of the models, HOBs, tables.
    ++folded_["platform set-up"];
    return;
  }
  bool driver = r.image != "platform" && r.image != "scenario";
  if (driver && !drivers_.count(r.image)) driverOrder_.push_back(r.image);
  if (routine(r)) {
    ++folded_[foldedAs(r)];
    return;
  }
  foldLine();
  if (driver) {
    auto &d = drivers_[r.image];
    // A later exit status replaces the earlier one, so after several boots the summary shows the
    // last.
    if (r.kind == "image.exit") d.exit = status(r);
    else ++d.kinds[r.kind];
  }
  // Names take at most 16 characters and are padded so that the text starts in the same column:
  // "MgmtAlert" gets 8 spaces, while a 20-character name becomes its first 15 characters, "~" and
  // one space.
  std::string who = r.image.size() > 16 ? r.image.substr(0, 15) + "~" : r.image;
  std::string line = "  " + who + std::string(17 - std::min<size_t>(who.size(), 16), ' ') + r.text;
  if (line.size() > kLineWidth) line = line.substr(0, kLineWidth - 3) + "...";
  // An empty code means no colour. paint() is then skipped, since it would still append the reset
  // sequence.
  const char *code = r.kind == "violation" ? "\x1b[1;31m" : startsWith(r.kind, "fault") ? "\x1b[35m" : "";
  out_ << (*code ? paint(code, line) : line) << '\n';
}

void StoryView::summary() {
  foldLine();
  if (driverOrder_.empty()) return;
  out_ << paint("\x1b[1m", "what each image did") << '\n';
  for (auto &name : driverOrder_) {
    auto &d = drivers_[name];
    std::vector<std::pair<std::string, size_t>> kinds(d.kinds.begin(), d.kinds.end());
    kinds.erase(std::remove_if(kinds.begin(), kinds.end(), [](auto &k) { return k.first == "image.start"; }),
                kinds.end());
    // The sort is stable, so kinds with equal counts keep the alphabetical order they had in the
    // map.
    std::stable_sort(kinds.begin(), kinds.end(), [](auto &a, auto &b) { return a.second > b.second; });
    // Unlike in record(), a long name is not cut here; it pushes its text to the right, one space
    // after it.
    std::string line = "  " + name + std::string(name.size() < 17 ? 17 - name.size() : 1, ' ');
    std::string parts = d.exit.empty() ? "" : "entry point -> " + d.exit;
    // The list is sorted by now, so the limit of five drops the least frequent kinds.
    for (size_t i = 0; i < kinds.size() && i < 5; ++i)
      parts += (parts.empty() ? "" : "; ") + countName(kinds[i].first, kinds[i].second);
    line += parts;
    if (line.size() > kLineWidth) line = line.substr(0, kLineWidth - 3) + "...";
    out_ << line << '\n';
  }
}

}  // namespace fwsim
