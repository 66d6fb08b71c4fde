// A trace that diffs: every address that changes from run to run (image
// mappings, pool and page blocks, protocol interfaces, platform tables) shown
// as a name that does not. Two runs of the same boot give identical stable
// traces, so a stable trace can be kept as a golden file or diffed after a
// change.
//
// Names are learnt from the records themselves, in order: an address inside a
// loaded image is "<instance>+0x<offset>", inside a pool block "pool#<n>+0x<offset>"
// (n counts the boot's allocations), inside pages "pages#<n>+...", an installed
// protocol interface "<protocol>@h#<handle>", a configuration table
// "<guid>.table", a HOB "hob#<n>". Any other value that looks like a host
// address (above 4 GiB, below the top of user space) gets "addr#<n>" in order
// of first appearance. Numbers in `data` that are named become strings.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emu/Trace.h"

namespace emu {

class StableAddresses {
 public:
  // The record with its addresses named. Feed every record of a run in order
  // (details included): what a record teaches (a pool block, an image) names
  // the addresses of the records after it.
  TraceRecord apply(const TraceRecord &r);

  // The stable name of an address, or nothing when it is not one.
  std::optional<std::string> name(uint64_t value);

 private:
  struct Region {
    uint64_t end;
    std::string name;
  };
  bool known(uint64_t value) const;  // named after what it points into (not numbered)
  void learn(const TraceRecord &r);
  void forget(const TraceRecord &r);
  nlohmann::json rename(const nlohmann::json &v, const std::string &key);
  std::string renameText(const std::string &text);

  std::map<uint64_t, Region> regions_;        // by start
  std::map<uint64_t, std::string> exact_;     // interfaces, tables
  std::map<uint64_t, std::string> numbered_;  // everything else that looks like an address
  uint32_t boot_ = 0;
  uint64_t pools_ = 0, pages_ = 0, hobs_ = 0;
};

// Renders records as text lines / JSON Lines with their addresses named.
std::string renderStableText(const std::vector<TraceRecord> &records);
std::string renderStableJsonl(const std::vector<TraceRecord> &records);

}  // namespace emu
