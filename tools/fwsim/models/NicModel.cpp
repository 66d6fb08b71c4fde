// The network controller behind its PCI bridge: bus number, the semaphore it
// grants, its command latency and its NVRAM.
//   "nic": {"secondaryBus": 2, "lockGrantAfter": 3 | "never", "lockExtraBits": 0, "commandLatency": 5 | "never",
//           "nvram": "hex bytes", "nvramDwords": {"0x10": "0x12345678"}}
// An expectation reads an NVRAM dword at the end of a run:
//   {"register": {"nicNvram": 0xC4, "value": ..., "mask": ...}}
#include <algorithm>
#include <cstdio>

#include "Model.h"
#include "models/NicController.h"

namespace fwsim {

namespace {

// Compiles the "nic" settings into a list of actions that run in the order of the blocks below.
// Ranges are checked while compiling, and a missing key queues nothing, so the controller keeps
// its current value for it. The order matters for the last two blocks, which both write the NVRAM.
PlatformAction nicSettings(const Node &n) {
  n.onlyKeys({"secondaryBus", "lockGrantAfter", "lockExtraBits", "commandLatency", "nvram", "nvramDwords"});
  std::vector<std::function<void(emu::NicController &)>> acts;
  if (auto v = n.opt("secondaryBus")) {
    // Zero is excluded because the bridge itself sits on bus 0, so the bus behind it needs another
    // number. The upper bound of 255 makes the narrowing to eight bits lossless.
    auto b = static_cast<uint8_t>(v->u64(1, 255));
    acts.push_back([b](emu::NicController &m) { m.setSecondaryBus(b); });
  }
  if (auto v = n.opt("lockGrantAfter")) {
    // The type is tested first so that str() is called on strings alone. Other strings fall
    // through to u64, which also takes numbers written as text, such as "0x10".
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
    // Here "never" becomes the sentinel kNever and goes through the same setter as a count, where
    // the lock setting has a setter of its own. Zero is allowed and means no busy reads before a
    // command completes.
    uint32_t k =
        v->isString() && v->str() == "never" ? emu::NicController::kNever : static_cast<uint32_t>(v->u64(0, 1000000));
    acts.push_back([k](emu::NicController &m) { m.setCommandLatency(k); });
  }
  if (auto v = n.opt("nvram")) {
    // The NVRAM size is given as the limit because the copy below does no bounds check. An image
    // shorter than the NVRAM leaves the bytes after it as they were.
    auto bytes = v->bytes(emu::NicController::kNvramSize);
    // Applied only to a blank NVRAM: what a previous boot wrote persists.
    acts.push_back([bytes](emu::NicController &m) {
      // Blank means each byte is 0x00 or 0xFF, in any mixture. A single byte such as 0x12 anywhere
      // makes the whole image be skipped; there is no partial merge.
      auto &nv = m.nvram();
      if (std::all_of(nv.begin(), nv.end(), [](uint8_t b) { return b == 0 || b == 0xFF; }))
        std::copy(bytes.begin(), bytes.end(), nv.begin());
    });
  }
  if (auto v = n.opt("nvramDwords")) {
    std::vector<std::pair<uint32_t, uint32_t>> dw;
    for (auto &k : v->keys()) {
      // JSON object keys are text, so the key is wrapped in a Node of its own to get the same
      // number parsing and range check as a value. The path built for it lets an error point at
      // the offending key.
      nlohmann::json keyText = k;
      Node key(keyText, v->path() + "[\"" + k + "\"]");
      // The last address allowed is four bytes before the end, so that a whole dword fits.
      dw.push_back({static_cast<uint32_t>(key.u64(0, emu::NicController::kNvramSize - 4)), u32(v->at(k))});
    }
    // This has to stay after the "nvram" action. Run first, a dword such as 0x12345678 would make
    // the NVRAM non-blank and the image would be dropped. In this order the image is laid down and
    // the dwords then override it, with no blank test of their own.
    acts.push_back([dw](emu::NicController &m) {
      for (auto [a, x] : dw) m.setNvramDword(a, x);
    });
  }
  return onModel<emu::NicController>("network controller", std::move(acts));
}

// Works in two stages: the address is checked and the message name built when the expectation is
// compiled, and the returned function fetches the value from the platform later.
RegisterRead nvramRegister(const Node &r) {
  auto node = r.at("nicNvram");
  auto address = static_cast<uint32_t>(node.u64(0, emu::NicController::kNvramSize - 4));
  // For example, 0xC4 is 196, a multiple of 4, and is accepted; 0xC6 leaves a remainder of 2 and
  // is rejected.
  if (address % 4) node.fail("a dword address (a multiple of 4)");
  char name[40];
  // Three digits is a minimum width: address 0x10 gives "NIC NVRAM 0x010", and a longer address is
  // printed in full.
  std::snprintf(name, sizeof name, "NIC NVRAM 0x%03X", address);
  return {name, 4, [address](const emu::Platform &p, std::string &why) -> std::optional<uint32_t> {
            auto *nic = p.find<emu::NicController>();
            // A switched-off controller gives no value and a reason, so the caller can tell it
            // apart from a dword that holds 0.
            if (!nic) {
              why = "the machine has no network controller";
              return std::nullopt;
            }
            return nic->nvramDword(address);
          }};
}

}  // namespace

// Joins the two functions above to the runner: nicSettings shapes the controller, and
// nvramRegister lets an expectation look at its NVRAM afterwards. A new record kind or data field
// has to be listed here too, since the list of kinds is gathered from this table.
ModelSpec nicModel() {
  return {
      .key = "nic",
      .title = "network controller",
      .hardware = "network controller behind the bridge at 0/1C/6",
      .settingsDoc =
          "`secondaryBus` (1..255), `lockGrantAfter` (reads, or `\"never\"`), `lockExtraBits`, "
          "`commandLatency` (busy reads per NVRAM command, or `\"never\"`), `nvram` (bytes of a blank "
          "NVRAM; what an earlier boot wrote persists), `nvramDwords` (byte address → dword, written "
          "at every boot)",
      .kinds =
          {
              {"nic.cfg.read",
               {"bus", "device", "function", "name", "register", "value"},
               "a configuration read of the controller or its bridge"},
              {"nic.cfg.write",
               {"bus", "device", "function", "name", "register", "value"},
               "a configuration write of the controller or its bridge"},
              {"nic.indirect.read",
               {"name", "register", "value"},
               "a read of an indirect register through INDIRECT_DATA"},
              {"nic.indirect.write",
               {"name", "register", "value"},
               "a write of an indirect register through INDIRECT_DATA"},
              {"nic.lock.grant", {"reads", "value"}, "the NVRAM semaphore granted"},
              {"nic.lock.release", {"value"}, "the NVRAM semaphore released"},
              {"nic.lock.request", {"value"}, "the NVRAM semaphore requested"},
              {"nic.nvram.poll", {"address", "completed", "reads", "write"}, "the polls of one NVRAM command, folded"},
              {"nic.nvram.read", {"address", "value"}, "an NVRAM dword read (the command completed)"},
              {"nic.nvram.write", {"address", "value"}, "an NVRAM dword written (the command completed)"},
              {"nic.window.write", {"name", "offset", "value"}, "a write to the register window's CONTROL"},
          },
      .registers = {{.key = "nicNvram",
                     .form = "{\"nicNvram\": n, \"value\", \"mask\"}",
                     .meaning = "the network controller's NVRAM dword at byte address n (a multiple of 4)",
                     .compile = nvramRegister}},

      .attach = [](emu::Platform &p) { p.add<emu::NicController>(); },
      .settings = nicSettings};
}

}  // namespace fwsim
