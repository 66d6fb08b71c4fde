// What the ASF controller answers on the SMBus: the Get Boot Options reply
// (any length and content) and which of its transactions it refuses. MgmtAlert
// runs its ready sequence, sends alerts, is asked for boot options and reaches
// ReadyToBoot.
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
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fwsim::CompiledScenario base = fuzz::compile(kScenario);
  fuzz::Input in(data, size);
  uint32_t refused = in.u32();  // bit n: the controller's transaction n+1 is refused
  std::vector<uint8_t> reply = in.bytes(in.u8());
  fuzz::boot(base, [&](emu::Platform &p) {
    auto *asf = p.find<emu::AsfController>();
    if (asf == nullptr) return;
    asf->replyToGetBootOptions(reply);
    for (unsigned n = 0; n < 32; ++n)
      if (refused >> n & 1) asf->nackTransaction(n + 1);
  });
  return 0;
}
