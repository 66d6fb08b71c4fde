// What the ASF controller and the SMBus host answer: the Get Boot Options
// reply (any length and content; a lax host hands a reply longer than the
// driver's buffer over cut short with its whole count), which of the
// controller's transactions it refuses (any of them, the 32nd and later too),
// the status a refusal reaches the driver with (device error, bus time-out,
// PEC mismatch), and transactions the host fails whatever the device does.
// MgmtAlert runs its ready sequence, sends alerts, is asked for boot options
// and reaches ReadyToBoot.
#include "FuzzBoot.h"
#include "models/AsfController.h"

namespace {
const char *kScenario = R"({
  "steps": [{"dispatch": "MgmtAlert"}, {"hostNotify": {}},
            {"statusCode": {"type": "error", "value": "0x01070003"}},
            {"call": "GetBootOptions"}, {"call": "BootFromOptions"},
            {"statusCode": {"type": "progress", "value": "0x01070004"}},
            {"signal": "ReadyToBoot"}, {"signal": "LegacyBoot"}]
})";
constexpr EFI_STATUS kStatuses[] = {EFI_DEVICE_ERROR, EFI_TIMEOUT, emu::kEfiCrcError, EFI_DEVICE_ERROR};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // MgmtAlert's models and the CSM, which a boot option's LegacyBoot reaches.
  static const fwsim::CompiledScenario base =
      fuzz::compile(kScenario, fuzz::joinModels(fuzz::kMgmtAlertModels, {"csm"}));
  fuzz::Input in(data, size);
  uint32_t refused = in.u32();  // bit n: the controller's transaction n+1 is refused
  std::vector<uint8_t> reply = in.bytes(in.u8());
  // Bit 0: a lax host; bits 1-2: the status of a refusal.
  uint8_t host = in.u8();
  // Then (index, what) pairs: what bits 0-1 = 0: the controller refuses its
  // transaction `index`; else the host fails the bus's transaction `index`
  // with device error, time-out or PEC mismatch.
  std::vector<std::pair<uint16_t, uint8_t>> faults;
  while (!in.empty() && faults.size() < 32) {
    uint16_t index = in.u16();
    faults.emplace_back(index, in.u8());
  }
  fuzz::boot(base, [&](emu::Platform &p) {
    auto *asf = p.find<emu::AsfController>();
    auto *bus = p.find<emu::SmbusHc>();
    if (asf == nullptr || bus == nullptr) return;
    asf->replyToGetBootOptions(reply);
    for (unsigned n = 0; n < 32; ++n)
      if (refused >> n & 1) asf->nackTransaction(n + 1);
    bus->setLaxLongReads(host & 1);
    bus->setFailureStatus(kStatuses[host >> 1 & 3]);
    for (auto [index, what] : faults) {
      if ((what & 3) == 0) asf->nackTransaction(index);
      else bus->failExecute(index, emu::FaultPlan::once(kStatuses[(what & 3) - 1]));
    }
  });
  return 0;
}
