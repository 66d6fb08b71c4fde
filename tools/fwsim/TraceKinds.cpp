/*
 * Holds the catalogue of trace record kinds and answers look-ups against it. The core table is
 * merged with the kinds each model declares, sorted once, and kept for the life of the program;
 * exact look-up, pattern matching and the search for the nearest name all read that one merged
 * list. The pointers handed out point into it, so it must not change after it is built.
 */
#include "TraceKinds.h"

#include <algorithm>

#include "models/Model.h"

namespace fwsim {

// Entries may stand in any order here, because traceKinds() sorts its own copy. An empty field
// set, as for "scenario.note", means that records of the kind carry no data fields.
const std::vector<TraceKind> &coreTraceKinds() {
  static const std::vector<TraceKind> kinds = {
      // clang-format off
    {"config.install", {"action", "guid", "status", "table"}, "a configuration table installed, replaced or removed"},
    {"driver.connect", {"controller", "recursive"}, "ConnectController called on a controller"},
    {"driver.start", {"controller", "driver", "status"}, "a driver binding's Start returned"},
    {"driver.stop", {"children", "controller", "driver", "status"}, "a driver binding's Stop returned"},
    {"driver.supported", {"controller", "driver", "status"}, "a driver binding's Supported returned"},
    {"event.close", {"event", "status"}, "CloseEvent"},
    {"event.create", {"event", "group", "notify", "status", "tpl", "type"}, "CreateEvent or CreateEventEx"},
    {"event.notify", {"event", "group", "image", "tpl"}, "a notification function is about to run"},
    {"event.signal", {"event", "group", "status"}, "SignalEvent (a group's every member is signalled)"},
    {"event.signal-group", {"events", "group"}, "the platform signalled an event group itself (ReadyToBoot, LegacyBoot)"},
    {"event.timer", {"event", "status", "timerType", "trigger"}, "SetTimer"},
    {"event.timer-fire", {"event", "time100ns"}, "a timer fell due on the virtual clock"},
    {"fault.inject", {"status", "what"}, "a fault plan failed the call whose record follows"},
    {"hob.add", {"address", "guid", "length", "payload"}, "a HOB entered the HOB list"},
    {"image.exit", {"instance", "status"}, "an image's entry point returned"},
    {"image.load", {"base", "fileGuid", "instance", "kind", "name", "reason", "size", "status"}, "an image was loaded (or failed to load)"},
    {"image.stack", {"calls", "deepest", "instance", "size"}, "end of a boot: the deepest an .efi image's calls went on the image stack"},
    {"image.start", {"handle", "instance"}, "an image's entry point is about to be called"},
    {"io.read", {"claimed", "device", "port", "value", "width"}, "a port read"},
    {"io.write", {"claimed", "device", "port", "value", "width"}, "a port write"},
    {"mmio.read", {"address", "claimed", "device", "value", "width"}, "a memory-mapped read that a model or memory claimed, or nobody did"},
    {"mmio.write", {"address", "claimed", "device", "value", "width"}, "a memory-mapped write"},
    {"pages.allocate", {"address", "pages", "status", "type"}, "AllocatePages"},
    {"pages.free", {"address", "pages", "status"}, "FreePages"},
    {"pci.read", {"bus", "claimed", "device", "deviceName", "function", "register", "value", "width"}, "a PCI configuration read, decoded from the configuration mechanism"},
    {"pci.write", {"bus", "claimed", "device", "deviceName", "function", "register", "value", "width"}, "a PCI configuration write, decoded from the configuration mechanism"},
    {"pool.allocate", {"address", "size", "status", "type"}, "AllocatePool, or a buffer the platform allocated for the caller"},
    {"pool.free", {"address", "size", "status"}, "FreePool"},
    {"protocol.close", {"agent", "controller", "guid", "handle", "status"}, "CloseProtocol"},
    {"protocol.handle", {"guid", "handle", "interface", "status"}, "HandleProtocol"},
    {"protocol.install", {"guid", "handle", "interface", "newHandle", "status"}, "a protocol interface installed on a handle"},
    {"protocol.locate", {"guid", "interface", "registration", "status"}, "LocateProtocol"},
    {"protocol.locate-device-path", {"guid", "handle", "status"}, "LocateDevicePath"},
    {"protocol.locate-handle", {"count", "guid", "searchType", "service", "status"}, "LocateHandle or LocateHandleBuffer"},
    {"protocol.notify-register", {"event", "guid", "status"}, "RegisterProtocolNotify"},
    {"protocol.open", {"agent", "attributes", "controller", "guid", "handle", "interface", "status"}, "OpenProtocol"},
    {"protocol.reinstall", {"guid", "handle", "interface", "oldInterface", "status"}, "ReinstallProtocolInterface"},
    {"protocol.uninstall", {"guid", "handle", "interface", "status"}, "a protocol interface uninstalled"},
    {"scenario.note", {}, "the runner explains why a step did nothing"},
    {"scenario.step", {"action", "step"}, "a scenario step begins"},
    {"service.unsupported", {"service", "status"}, "a service or protocol member this platform does not provide was called"},
    {"stall", {"microseconds"}, "Stall: the virtual clock advanced"},
    {"system.reset", {"resetType", "status"}, "ResetSystem (recorded; it returns)"},
    {"tpl.raise", {"from", "to"}, "RaiseTPL changed the level"},
    {"tpl.restore", {"from", "to"}, "RestoreTPL changed the level"},
    {"variable.get", {"attributes", "data", "guid", "name", "size", "status"}, "GetVariable"},
    {"variable.set", {"attributes", "data", "delete", "guid", "name", "size", "status"}, "SetVariable"},
    {"violation", {"message", "violation"}, "a driver broke a rule of the platform or of a part (the kind is in `violation`)"},
    {"watchdog.set", {"code", "timeout"}, "SetWatchdogTimer"},
      // clang-format on
  };
  return kinds;
}

// Built on the first call; later calls return the same vector, which keeps pointers from findKind
// and kindsMatching valid. modelTable() runs inside the initialiser, so it must not call back into
// traceKinds(): entering the initialiser of a static again while it runs is undefined behaviour.
const std::vector<TraceKind> &traceKinds() {
  static const std::vector<TraceKind> kinds = [] {
    std::vector<TraceKind> all = coreTraceKinds();
    for (auto &m : modelTable()) all.insert(all.end(), m.kinds.begin(), m.kinds.end());
    // findKind's binary search depends on this order. Equal names are not merged, so a model must
    // not declare a kind that the core or another model already lists.
    std::sort(all.begin(), all.end(), [](auto &a, auto &b) { return a.kind < b.kind; });
    return all;
  }();
  return kinds;
}

const TraceKind *findKind(const std::string &kind) {
  auto &all = traceKinds();
  // lower_bound finds the first kind not less than the name, which for an unknown name is a
  // neighbour or the end. With the core kinds, "pool.fre" lands on "pool.free", so the equality
  // test below is what turns it into null.
  auto it = std::lower_bound(all.begin(), all.end(), kind, [](auto &k, auto &name) { return k.kind < name; });
  return it != all.end() && it->kind == kind ? &*it : nullptr;
}

// A pattern is a prefix only when it ends in "*": "event.signal" names that kind alone, while
// "event.signal*" also takes in "event.signal-group". A lone "*" leaves an empty stem and so
// matches every kind. The results keep the sorted order of the list.
std::vector<const TraceKind *> kindsMatching(const std::string &pattern) {
  std::vector<const TraceKind *> out;
  // The empty test comes first because back() on an empty string is undefined.
  bool prefix = !pattern.empty() && pattern.back() == '*';
  auto stem = prefix ? pattern.substr(0, pattern.size() - 1) : pattern;
  // rfind with position 0 can match only at the start of the kind, which makes it a prefix test.
  for (auto &k : traceKinds())
    if (prefix ? k.kind.rfind(stem, 0) == 0 : k.kind == pattern) out.push_back(&k);
  return out;
}

namespace {

// Levenshtein distance: the fewest single-character insertions, deletions and substitutions that
// turn a into b, so "stal" and "stall" are 1 apart. Only one row of the table is kept; after pass
// i, row[j] is the distance between the first i characters of a and the first j of b.
size_t editDistance(const std::string &a, const std::string &b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // The upper-left neighbour is saved before row[0] is overwritten, since the first substitution
    // below needs the previous row's value.
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      // At this point row[j] still belongs to the previous row (a deletion), row[j - 1] is already
      // from this one (an insertion), and diag is the previous row's left neighbour (a match or
      // substitution).
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

}  // namespace

// Compares against the whole list and sets no limit on the distance, so even a name that resembles
// nothing gets a suggestion. The result is empty only if the list is.
std::string nearestKind(const std::string &kind) {
  std::string best;
  size_t bestDistance = SIZE_MAX;
  for (auto &k : traceKinds()) {
    auto d = editDistance(kind, k.kind);
    // The strict comparison keeps the first of equally close kinds, which is the alphabetically
    // first.
    if (d < bestDistance) bestDistance = d, best = k.kind;
  }
  return best;
}

}  // namespace fwsim
