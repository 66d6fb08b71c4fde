// The network controller's NVRAM and timing: any NVRAM content, the lock
// granted after any number of reads (or never, or with extra bits), any
// command latency. MgmtAlert, with ASF off in "Setup", clears the ASF enable in
// the NVRAM.
#include <algorithm>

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
  bool clearEnables = in.u8() & 1;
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
    auto &nv = nic->nvram();
    for (auto [address, value] : dwords) {
      uint32_t a = (address & ~3u) % std::max<size_t>(nv.size(), 4);
      if (a + 4 <= nv.size()) nic->setNvramDword(a, value);
    }
  });
  return 0;
}
