/*
 * Sorts trace records into timeline lanes and gives them short labels. The part of a record's kind
 * before the first dot selects a model lane title from a fixed table, and its image name selects
 * the image lane. assignLanes first collects the lanes in use, then walks the records again to
 * store two lane indices for each, so its result stays parallel to the input vector. The label and
 * status helpers read the record's json data and fall back when a field is missing or has another
 * type.
 */
#include "Lanes.h"

#include <map>
#include <string_view>

namespace fwsim {

namespace {

// Model lanes in the order they are drawn: the buses and devices the drivers
// program first, then the firmware services, then the core.
struct AreaLane {
  std::string_view area;
  std::string_view title;
};
// The row order is the drawing order, and rows with the same title share one lane placed at the
// first such row: pci, rootbridge and pciio all land in "PCI".
constexpr AreaLane kAreaLanes[] = {
    {"smbus", "SMBus · ASF controller"},
    {"asf", "ASF network · traps, RMCP"},  // beside the SMBus lane: a trap stands next to its Push Message
    {"statuscode", "Status codes"},
    {"nic", "Network controller"},
    {"pci", "PCI"},
    {"rootbridge", "PCI"},
    {"pciio", "PCI"},
    {"cardreader", "Card reader"},
    {"pm1", "ACPI PM1"},
    {"pwrbtn", "Power button"},
    {"io", "I/O · MMIO"},
    {"mmio", "I/O · MMIO"},
    {"acpi", "ACPI tables"},
    {"smbios", "SMBIOS"},
    {"bootscript", "S3 boot script"},
    {"csm", "CSM"},
    {"legacy-region", "Legacy region"},
    {"legacy", "Legacy region"},
    {"tcg", "TCG service"},
    {"fv", "Firmware volume"},
    {"smm", "SMM"},
    {"oemdata", "OEM data"},
    {"variable", "Variables"},
    {"event", "Events · TPL"},
    {"tpl", "Events · TPL"},
    {"stall", "Events · TPL"},
    {"protocol", "Protocols · drivers"},
    {"driver", "Protocols · drivers"},
    {"image", "Image loader"},
    {"pool", "Memory"},
    {"pages", "Memory"},
    {"config", "Configuration table · HOBs"},
    {"hob", "Configuration table · HOBs"},
    {"service", "Other services"},
    {"watchdog", "Other services"},
    {"system", "Other services"},
    {"scenario", "Scenario"},
    {"fault", "Faults · violations"},
    {"violation", "Faults · violations"},
};

// Without a dot, find returns npos and the whole kind is the area, so plain "violation" still
// matches its row.
std::string_view areaOf(std::string_view kind) { return kind.substr(0, kind.find('.')); }

// Returns null for a non-object, a missing key or a value that is not a string, so callers need
// one test. The pointer refers into data and is valid only as long as data is.
const std::string *str(const nlohmann::json &data, const char *key) {
  if (!data.is_object()) return nullptr;
  auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get_ptr<const std::string *>() : nullptr;
}

}  // namespace

std::string modelLaneTitle(const std::string &kind) {
  auto area = areaOf(kind);
  for (auto &a : kAreaLanes)
    if (a.area == area) return std::string(a.title);
  return std::string(area);
}

// Only steps are landmarks; other kinds in the scenario area get the "Scenario" lane.
bool isLandmark(const emu::TraceRecord &r) { return r.kind == "scenario.step"; }

// rfind with position 0 is a prefix test. A lost legacy write is marked as well, although its kind
// belongs to another area.
bool isFaultOrViolation(const emu::TraceRecord &r) {
  return r.kind == "violation" || r.kind.rfind("violation.", 0) == 0 || r.kind.rfind("fault.", 0) == 0 ||
         r.kind == "legacy.write-lost";
}

LaneMap assignLanes(const std::vector<emu::TraceRecord> &records) {
  LaneMap m;
  m.imageLane.reserve(records.size());
  m.modelLane.reserve(records.size());

  // Image lanes in order of first appearance; the scenario's own records
  // (steps, notes) are landmarks, not an image.
  std::map<std::string, size_t> images;
  for (auto &r : records) {
    if (isLandmark(r) || images.count(r.image)) continue;
    // The index is taken before the push_back, so it is the position the new lane is about to get.
    images.emplace(r.image, m.lanes.size());
    m.lanes.push_back({Lane::Group::Image, r.image});
  }

  // Model lanes in table order, then areas the table does not know.
  std::map<std::string, bool> used;
  for (auto &r : records)
    if (!isLandmark(r)) used[modelLaneTitle(r.kind)] = true;
  std::map<std::string, size_t> models;
  // Skips titles no record uses and titles already placed, so table rows that share a title add
  // one lane, and the second pass over the used titles adds only what the table lacks. That pass
  // follows the map's order, so unknown areas come sorted by title.
  auto addModelLane = [&](const std::string &title) {
    if (!used.count(title) || models.count(title)) return;
    models.emplace(title, m.lanes.size());
    m.lanes.push_back({Lane::Group::Model, title});
  };
  for (auto &a : kAreaLanes) addModelLane(std::string(a.title));
  for (auto &[title, _] : used) addModelLane(title);

  for (auto &r : records) {
    if (isLandmark(r)) {
      // Landmarks still take a slot in both vectors; without it the indices of later records would
      // shift.
      m.imageLane.push_back(LaneMap::kNone);
      m.modelLane.push_back(LaneMap::kNone);
      continue;
    }
    m.imageLane.push_back(images.at(r.image));
    // The at() lookups cannot miss, because the loops above entered the image and title of each
    // record that is not a landmark.
    m.modelLane.push_back(models.at(modelLaneTitle(r.kind)));
  }
  return m;
}

// Tries the labels made for one kind first. When the field such a label needs is missing, control
// falls through to opcodeName, then name, then the bare kind.
std::string recordLabel(const emu::TraceRecord &r) {
  const auto &d = r.data();
  // The contains tests matter: operator[] on a const json must not be given a key that is absent.
  if (r.kind == "smbus.execute" && d.is_object() && d.contains("decoded") && d["decoded"].is_object()) {
    const auto &dec = d["decoded"];
    std::string label = dec.value("message", std::string("SMBus"));
    if (auto *timer = str(dec, "timer")) label += " " + *timer;
    if (auto *state = str(dec, "stateName")) label += ": " + *state;
    if (auto *special = str(dec, "specialCommandName")) label += ": " + *special;
    if (dec.contains("pet") && dec["pet"].is_object())
      if (auto *meaning = str(dec["pet"], "meaning")) label += ": " + *meaning;
    return label;
  }
  if (r.kind == "asf.trap") {
    if (auto *meaning = str(d, "meaning")) return "PET trap: " + *meaning;
  }
  if (r.kind == "asf.rmcp") {
    if (auto *type = str(d, "typeName")) return "RMCP " + *type + (d.contains("refused") ? " (refused)" : "");
  }
  if (r.kind == "scenario.step") {
    if (auto *a = str(d, "action")) return *a;
  }
  if (r.kind == "violation") {
    if (auto *v = str(d, "violation")) return *v;
  }
  if (r.kind == "fault.inject") {
    if (auto *w = str(d, "what")) return "fault: " + *w;
  }
  if (r.kind == "acpi.set-table") {
    if (auto *s = str(d, "signature")) return "table " + *s;
  }
  if (r.kind == "smbios.add" && d.is_object() && d.contains("type") && d["type"].is_number())
    return "type " + std::to_string(d["type"].get<int>());
  if (r.kind.rfind("variable.", 0) == 0) {
    // 9 is the length of "variable.", so a kind "variable.set" with name "Boot" gives "set Boot".
    if (auto *n = str(d, "name")) return r.kind.substr(9) + " " + *n;
  }
  if (r.kind == "image.start" || r.kind == "image.exit" || r.kind == "image.load") {
    if (auto *n = str(d, "instance")) return r.kind.substr(6) + " " + *n;
  }
  if (r.kind == "tpl.raise" || r.kind == "tpl.restore") {
    if (d.is_object() && d.contains("to") && d["to"].is_number())
      return "TPL " + std::to_string(d["to"].get<uint64_t>());
  }
  if (r.kind == "event.notify") {
    if (d.is_object() && d.contains("tpl") && d["tpl"].is_number())
      return "notify at TPL " + std::to_string(d["tpl"].get<uint64_t>());
  }
  if (auto *s = str(d, "opcodeName")) return *s;
  if (auto *n = str(d, "name")) return r.kind + " " + *n;
  return r.kind;
}

// A missing status and EFI_SUCCESS both give an empty string, so a non-empty result means a
// recorded failure.
std::string failedStatus(const emu::TraceRecord &r) {
  auto *s = str(r.data(), "status");
  if (!s || *s == "EFI_SUCCESS") return {};
  return *s;
}

}  // namespace fwsim
