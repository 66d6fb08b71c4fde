/*
 * Holds the fixed table of record kinds with their data fields, and the two searches over it.
 * kindsMatching() resolves an exact kind or a trailing-star pattern to table rows, and an empty
 * result tells the caller that the pattern names nothing. nearestKind() serves that case: it
 * scores every row with editDistance() and returns the closest kind. Both searches walk the table
 * from the top, so its row order decides the order of matches and which kind wins a tie.
 */
#include "TraceKinds.h"

#include <algorithm>

namespace fwsim {

// The table is built on the first call and lives until the program ends, so callers may keep
// references and pointers into it.
const std::vector<TraceKind> &traceKinds() {
  // A kind or field that the platform starts to write has to be added here too, or checks against
  // the table will not know it. Rows are kept in alphabetical order by hand, as nothing sorts
  // them. An empty field set, as for scenario.note, means the kind is known but has no data
  // fields.
  static const std::vector<TraceKind> kinds = {
      // clang-format off
    {"acpi.publish", {"status", "version"}},
    {"acpi.set-table", {"asf", "bootOptions", "bytes", "checksum", "checksumOk", "completionCode", "handle", "iana", "last", "length", "oemParameters", "offset", "parameter", "records", "rmcp", "signature", "specialCommand", "specialCommandName", "status", "type", "version"}},
    {"bootscript.replay", {"index"}},
    {"bootscript.write", {"address", "bus", "count", "data", "device", "function", "mask", "opcode", "opcodeName", "register", "status", "table", "width", "widthName"}},
    {"cardreader.ohci-window", {"base", "mapped"}},
    {"config.install", {"action", "guid", "status", "table"}},
    {"csm.compat16-write", {"address", "before", "checksumValid", "tpmOffset", "tpmSegment"}},
    {"csm.copy-legacy-region", {"destination", "offset", "segment", "size", "source", "status"}},
    {"csm.far-call", {"address", "carry", "offset", "regsZero", "routine", "segment", "stack", "stackSize"}},
    {"csm.get-bbs-info", {"count", "status"}},
    {"csm.get-legacy-region", {"address", "alignment", "offset", "region", "segment", "size", "status"}},
    {"csm.legacy-boot", {"bbs", "deviceType", "end", "loadOptionsSize", "path", "status", "statusFlag"}},
    {"driver.connect", {"controller", "recursive"}},
    {"driver.start", {"controller", "driver", "status"}},
    {"driver.stop", {"children", "controller", "driver", "status"}},
    {"driver.supported", {"controller", "driver", "status"}},
    {"event.close", {"event", "status"}},
    {"event.create", {"event", "group", "notify", "status", "tpl", "type"}},
    {"event.notify", {"event", "group", "image", "tpl"}},
    {"event.signal", {"event", "group", "status"}},
    {"event.signal-group", {"events", "group"}},
    {"event.timer", {"event", "status", "timerType", "trigger"}},
    {"event.timer-fire", {"event", "time100ns"}},
    {"fault.inject", {"status", "what"}},
    {"fv.read-section", {"file", "instance", "sectionType", "size", "status", "volume"}},
    {"hob.add", {"address", "guid", "length", "payload"}},
    {"image.exit", {"instance", "status"}},
    {"image.load", {"base", "fileGuid", "instance", "name", "reason", "size", "status"}},
    {"image.start", {"handle", "instance"}},
    {"io.read", {"claimed", "device", "port", "value", "width"}},
    {"io.write", {"claimed", "device", "port", "value", "width"}},
    {"legacy-region.lock", {"blocks", "length", "start", "status"}},
    {"legacy-region.unlock", {"blocks", "length", "start", "status"}},
    {"legacy.write", {"address", "bytes", "length", "offset", "segment"}},
    {"legacy.write-16bit", {"address", "bytes", "dropped", "length", "offset", "segment"}},
    {"legacy.write-lost", {"address", "bytes", "length", "offset", "segment"}},
    {"mmio.read", {"address", "claimed", "device", "value", "width"}},
    {"mmio.write", {"address", "claimed", "device", "value", "width"}},
    {"nic.cfg.read", {"bus", "device", "function", "name", "register", "value"}},
    {"nic.cfg.write", {"bus", "device", "function", "name", "register", "value"}},
    {"nic.indirect.read", {"name", "register", "value"}},
    {"nic.indirect.write", {"name", "register", "value"}},
    {"nic.lock.grant", {"reads", "value"}},
    {"nic.lock.release", {"value"}},
    {"nic.lock.request", {"value"}},
    {"nic.nvram.poll", {"address", "completed", "reads", "write"}},
    {"nic.nvram.read", {"address", "value"}},
    {"nic.nvram.write", {"address", "value"}},
    {"nic.window.write", {"name", "offset", "value"}},
    {"oemdata.read-item", {"bytes", "id", "namespace", "sizeIn", "sizeOut", "status"}},
    {"pages.allocate", {"address", "pages", "status", "type"}},
    {"pages.free", {"address", "pages", "status"}},
    {"pci.read", {"bus", "claimed", "device", "deviceName", "function", "register", "value", "width"}},
    {"pci.write", {"bus", "claimed", "device", "deviceName", "function", "register", "value", "width"}},
    {"pciio.get-location", {"bus", "device", "function", "handle", "segment", "status"}},
    {"pciio.pci-read", {"bus", "count", "device", "function", "handle", "offset", "status", "values", "width", "widthName"}},
    {"pciio.pci-write", {"bus", "count", "device", "function", "handle", "offset", "status", "values", "width", "widthName"}},
    {"pm1.read", {"before", "port", "reg", "value", "width"}},
    {"pm1.write", {"after", "before", "port", "reg", "value", "width"}},
    {"pool.allocate", {"address", "size", "status", "type"}},
    {"pool.free", {"address", "size", "status"}},
    {"protocol.close", {"agent", "controller", "guid", "handle", "status"}},
    {"protocol.handle", {"guid", "handle", "interface", "status"}},
    {"protocol.install", {"guid", "handle", "interface", "newHandle", "status"}},
    {"protocol.locate", {"guid", "interface", "registration", "status"}},
    {"protocol.locate-device-path", {"guid", "handle", "status"}},
    {"protocol.locate-handle", {"count", "guid", "searchType", "service", "status"}},
    {"protocol.notify-register", {"event", "guid", "status"}},
    {"protocol.open", {"agent", "attributes", "controller", "guid", "handle", "interface", "status"}},
    {"protocol.reinstall", {"guid", "handle", "interface", "oldInterface", "status"}},
    {"protocol.uninstall", {"guid", "handle", "interface", "status"}},
    {"pwrbtn.set-enable", {"enable", "status"}},
    {"rootbridge.mem-read", {"address", "count", "status", "values", "width", "widthName"}},
    {"rootbridge.mem-write", {"address", "count", "status", "values", "width", "widthName"}},
    {"rootbridge.pci-read", {"address", "bus", "count", "device", "function", "register", "status", "values", "width", "widthName"}},
    {"rootbridge.pci-write", {"address", "bus", "count", "device", "function", "register", "status", "values", "width", "widthName"}},
    {"scenario.note", {}},
    {"scenario.step", {"action", "step"}},
    {"service.unsupported", {"service", "status"}},
    {"smbios.add", {"bytes", "handle", "length", "size", "status", "strings", "type"}},
    {"smbus.arp", {"status"}},
    {"smbus.execute", {"address", "command", "data", "decoded", "device", "index", "length", "operation", "pec", "pecByte", "status"}},
    {"smbus.host-notify", {"address", "calls", "data"}},
    {"smbus.notify-register", {"address", "data", "status"}},
    {"smm.get-smst", {"smst", "status"}},
    {"smm.in-smm", {"inSmm", "status"}},
    {"smm.pwrbtn.unsupported", {"status"}},
    {"smm.register", {"instance", "path", "status"}},
    {"smm.register.return", {"instance", "status"}},
    {"smm.unsupported", {"status"}},
    {"stall", {"microseconds"}},
    {"statuscode.listener", {"status", "type", "value"}},
    {"statuscode.report", {"listeners", "tpl", "type", "value"}},
    {"system.reset", {"resetType", "status"}},
    {"tcg.log-event", {"eventSize", "eventType", "flags", "pcrIndex", "status"}},
    {"tcg.resident-call", {"callback", "status"}},
    {"tcg.status-check", {"lastEntry", "status"}},
    {"tpl.raise", {"from", "to"}},
    {"tpl.restore", {"from", "to"}},
    {"variable.get", {"attributes", "data", "guid", "name", "size", "status"}},
    {"variable.set", {"attributes", "data", "delete", "guid", "name", "size", "status"}},
    {"violation", {"message", "violation"}},
    {"watchdog.set", {"code", "timeout"}},
      // clang-format on
  };
  return kinds;
}

// The returned pointers refer to rows of the static table, so they stay valid and the caller must
// not delete them.
std::vector<const TraceKind *> kindsMatching(const std::string &pattern) {
  std::vector<const TraceKind *> out;
  // Only a star at the very end is special; anywhere else it is compared as an ordinary character.
  // The empty check is needed because back() on an empty string is undefined.
  bool prefix = !pattern.empty() && pattern.back() == '*';
  // The dot stays in the stem and matters: "legacy.*" finds the three legacy.write kinds, while
  // "legacy*" also takes in legacy-region.lock and legacy-region.unlock. A lone "*" leaves an
  // empty stem, which matches every row, whereas an empty pattern matches none.
  auto stem = prefix ? pattern.substr(0, pattern.size() - 1) : pattern;
  for (auto &k : traceKinds())
    if (prefix ? k.kind.rfind(stem, 0) == 0 : k.kind == pattern) out.push_back(&k);
  return out;
}

namespace {

// Levenshtein distance: the fewest single-character insertions, deletions and replacements that
// turn a into b. Upper and lower case count as different. One row of the usual matrix is enough,
// because each cell needs only its left, upper and upper-left neighbours.
size_t editDistance(const std::string &a, const std::string &b) {
  std::vector<size_t> row(b.size() + 1);
  // Row zero: reaching the first j characters of b from an empty string takes j insertions. If a
  // is empty the loops below do not run, and the result is b.size().
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // diag holds the upper-left neighbour, saved before row[0] is overwritten with the cost of
    // deleting the first i characters of a.
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // Saves the value of the previous row before it is replaced, since the next column needs it
      // as its upper-left neighbour.
      size_t up = row[j];
      // The three choices are deleting a character of a, inserting one of b, and keeping or
      // replacing one. For "ab" and "b" the row goes from 0 1 to 1 1 for the "a", then to 2 1 for
      // the "b", where the match takes diag 1 at no cost; the distance is 1.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

}  // namespace

// There is no upper limit on the distance, so even a text unlike any kind gets a suggestion. An
// empty text is as far from each kind as that kind is long, so it yields "stall", the shortest.
std::string nearestKind(const std::string &kind) {
  std::string best;
  // Starting at the largest value lets the first row win at once, so best is filled after one pass
  // through the loop.
  size_t bestDistance = SIZE_MAX;
  for (auto &k : traceKinds()) {
    auto d = editDistance(kind, k.kind);
    // The strict comparison keeps the earlier row on a tie, which makes the suggestion depend on
    // the table order and stay the same from run to run.
    if (d < bestDistance) bestDistance = d, best = k.kind;
  }
  return best;
}

}  // namespace fwsim
