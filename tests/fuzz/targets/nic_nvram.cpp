// The network controller's NVRAM, timing and BAR: any NVRAM content, the lock
// granted after any number of reads (or never, or with extra bits), a command
// latency (a few busy reads, or never), the register window anywhere (or an
// I/O or empty BAR). MgmtAlert, with ASF off in "Setup", clears the ASF enable
// in the NVRAM.
#include <algorithm>
#include <optional>

#include "FuzzBoot.h"
#include "models/NicController.h"

namespace {
const char *kScenario = R"({
  "platform": {"setup": {"bytes": {"2679": 0}}},
  "steps": [{"dispatch": "MgmtAlert"}, {"signal": "ReadyToBoot"}]
})";
// The busy reads of every NVRAM command. The driver's path depends only on
// whether a command completes within its poll limit, not on how many busy
// reads it saw first, so the input picks 0 to 3 of them (every path of a
// command that completes, at a few port accesses a poll) or never (0xFF).
// Latencies of hundreds of reads reached nothing more and made each input
// read its 35 NVRAM dwords with thousands of port accesses.
uint32_t commandLatency(uint8_t v) { return v == 0xFF ? emu::NicController::kNever : v & 3u; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fwsim::CompiledScenario base =
      fuzz::compile(kScenario, fuzz::joinModels(fuzz::kMgmtAlertModels, {"nic"}));
  fuzz::Input in(data, size);
  uint8_t grant = in.u8();        // 0: never; else the n-th read grants
  uint32_t extraBits = in.u32();  // used when bit 2 of the flags says so
  uint32_t latency = commandLatency(in.u8());
  // Bit 0: the enables clear after a command; bit 2: the grant register
  // shows the extra bits beside the grant (a grant the driver must not take
  // for its own, so it polls to its limit: only these inputs pay for that);
  // bit 1: the controller's BAR0
  // follows, as enumeration can leave it: any base the window's size aligns
  // (0: unprogrammed), memory or I/O, prefetchable or not, or all ones (no
  // controller answers). The BAR is a 32-bit one whose low bits below the
  // window's size are read-only: no controller reports another.
  uint8_t flags = in.u8();
  bool clearEnables = flags & 1;
  std::optional<uint32_t> bar0;
  if (flags & 2) {
    uint32_t v = in.u32();
    constexpr uint32_t kBaseMask = ~static_cast<uint32_t>(emu::NicController::kWindowSize - 1);
    bar0 = v == 0xFFFFFFFF ? v : (v & kBaseMask) | (v & 0x9);
  }
  std::vector<std::pair<uint16_t, uint32_t>> dwords;
  while (!in.empty() && dwords.size() < 64) {
    uint16_t address = in.u16();
    dwords.emplace_back(address, in.u32());
  }
  fuzz::boot(base, [&](emu::Platform &p) {
    auto *nic = p.find<emu::NicController>();
    if (nic == nullptr) return;
    if (grant == 0) nic->setLockNeverGranted();
    else nic->setLockGrantAfter(grant);
    if (flags & 4) nic->setLockGrantExtraBits(extraBits);
    nic->setCommandLatency(latency);
    nic->setEnablesClearedAfterCommand(clearEnables);
    if (bar0) nic->setBar0(*bar0);
    auto &nv = nic->nvram();
    for (auto [address, value] : dwords) {
      uint32_t a = (address & ~3u) % std::max<size_t>(nv.size(), 4);
      if (a + 4 <= nv.size()) nic->setNvramDword(a, value);
    }
  });
  return 0;
}
