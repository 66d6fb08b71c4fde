// The network controller behind its PCI bridge: bus number, the semaphore it
// grants, its command latency and its NVRAM.
//   "nic": {"secondaryBus": 2, "lockGrantAfter": 3 | "never", "lockExtraBits": 0, "commandLatency": 5 | "never",
//           "nvram": "hex bytes", "nvramDwords": {"0x10": "0x12345678"}}
#include <algorithm>

#include "Model.h"
#include "NicController.h"

namespace fwsim {

namespace {

// Compiles the "nic" settings into actions on the network controller, queued in a fixed order
// whatever the order of the keys in the scenario. That order matters for the NVRAM, where the
// whole image goes in before single dwords are patched over it.
PlatformAction nicSettings(const Node &n) {
  n.onlyKeys({"secondaryBus", "lockGrantAfter", "lockExtraBits", "commandLatency", "nvram", "nvramDwords"});
  std::vector<std::function<void(emu::NicController &)>> acts;
  if (auto v = n.opt("secondaryBus")) {
    auto b = static_cast<uint8_t>(v->u64(1, 255));
    acts.push_back([b](emu::NicController &m) { m.setSecondaryBus(b); });
  }
  if (auto v = n.opt("lockGrantAfter")) {
    // "never" has its own setter; any other value must be a count of at least 1.
    if (v->isString() && v->str() == "never") acts.push_back([](emu::NicController &m) { m.setLockNeverGranted(); });
    else {
      auto k = static_cast<uint32_t>(v->u64(1, 1000000));
      acts.push_back([k](emu::NicController &m) { m.setLockGrantAfter(k); });
    }
  }
  if (auto v = n.opt("lockExtraBits")) {
    auto bits = u32(*v);
    acts.push_back([bits](emu::NicController &m) { m.setLockGrantExtraBits(bits); });
  }
  if (auto v = n.opt("commandLatency")) {
    // Here "never" is passed as the value kNever through the same setter as a count, and 0 is
    // allowed.
    uint32_t k =
        v->isString() && v->str() == "never" ? emu::NicController::kNever : static_cast<uint32_t>(v->u64(0, 1000000));
    acts.push_back([k](emu::NicController &m) { m.setCommandLatency(k); });
  }
  if (auto v = n.opt("nvram")) {
    // Capped at the NVRAM size so that the copy below cannot run past the end. A shorter image
    // leaves the remaining bytes as they were.
    auto bytes = v->bytes(emu::NicController::kNvramSize);
    // Applied only to a blank NVRAM: what a previous boot wrote persists.
    acts.push_back([bytes](emu::NicController &m) {
      auto &nv = m.nvram();
      // Any mix of 0x00 and 0xFF counts as blank. A single other byte makes the action skip the
      // whole image without an error.
      if (std::all_of(nv.begin(), nv.end(), [](uint8_t b) { return b == 0 || b == 0xFF; }))
        std::copy(bytes.begin(), bytes.end(), nv.begin());
    });
  }
  if (auto v = n.opt("nvramDwords")) {
    std::vector<std::pair<uint32_t, uint32_t>> dw;
    for (auto &k : v->keys()) {
      nlohmann::json keyText = k;
      // JSON object keys are plain strings; wrapping one in a Node gives it the same number
      // parsing, range check and error path as a value. The upper bound of size minus 4 keeps the
      // last dword inside the NVRAM.
      Node key(keyText, v->path() + "[\"" + k + "\"]");
      dw.push_back({static_cast<uint32_t>(key.u64(0, emu::NicController::kNvramSize - 4)), u32(v->at(k))});
    }
    // Unlike the image above, these writes are made even when the NVRAM already holds data.
    acts.push_back([dw](emu::NicController &m) {
      for (auto [a, x] : dw) m.setNvramDword(a, x);
    });
  }
  return onModel<emu::NicController>("network controller", std::move(acts));
}

}  // namespace

ModelSpec nicModel() {
  return {.key = "nic",
          .title = "network controller",
          .attach = [](emu::Platform &p) { p.add<emu::NicController>(); },
          .settings = nicSettings};
}

}  // namespace fwsim
