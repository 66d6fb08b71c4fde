// The network controller's NVRAM, timing and BAR: any NVRAM content, the lock
// granted after any number of reads (or never, or with extra bits), any
// command latency, the register window anywhere (or an I/O or empty BAR). MgmtAlert, with ASF off in "Setup", clears
// the ASF enable in the NVRAM.
#include <algorithm>
#include <optional>

#include "FuzzBoot.h"
#include "models/NicController.h"

namespace {
const char *kScenario = R"({
  "platform": {"setup": {"bytes": {"2679": 0}}},
  "steps": [{"dispatch": "MgmtAlert"}, {"signal": "ReadyToBoot"}]
})";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fwsim::CompiledScenario base = fuzz::compile(kScenario);
  fuzz::Input in(data, size);
  uint8_t grant = in.u8();  // 0: never; else the n-th read grants
  uint32_t extraBits = in.u32();
  uint8_t latency = in.u8();  // busy reads per command; 0xFF: never completes
  // Bit 0: the enables clear after a command; bit 1: the controller's BAR0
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
    nic->setLockGrantExtraBits(extraBits);
    nic->setCommandLatency(latency == 0xFF ? emu::NicController::kNever : latency);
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
