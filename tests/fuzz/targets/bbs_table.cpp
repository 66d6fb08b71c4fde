// The CSM's BBS table (any number of entries, any content) and its IDE
// controller information (HddCount and the bytes HddInfo points at, in any
// agreement) with a remote boot request from the ASF controller: MgmtAlert
// picks the device the request names and hands it to LegacyBoot. No other
// driver reads the table, so only MgmtAlert is booted.
#include <cstring>

#include "FuzzBoot.h"
#include "models/AsfController.h"
#include "models/LegacyBios.h"

namespace {
const char *kScenario = R"({
  "steps": [{"dispatch": "MgmtAlert"}, {"hostNotify": {}},
            {"call": "BootFromOptions"}, {"signal": "ReadyToBoot"}, {"signal": "LegacyBoot"}]
})";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // MgmtAlert's models and the CSM, whose BBS table the input is.
  static const fwsim::CompiledScenario base =
      fuzz::compile(kScenario, fuzz::joinModels(fuzz::kMgmtAlertModels, {"csm"}));
  fuzz::Input in(data, size);
  emu::AsfController::BootOptions o;
  o.specialCommand = in.u8();
  o.specialCommandParameter = in.u16();
  // What GetBbsInfo says of the IDE controllers: a count, then up to 255
  // bytes for HddInfo to point at (none: a null pointer).
  uint16_t hddCount = in.u16();
  std::vector<uint8_t> hddInfo = in.bytes(in.u8());
  std::vector<BBS_TABLE> table;
  while (!in.empty() && table.size() < 64) {
    BBS_TABLE e{};
    auto raw = in.bytes(sizeof e);
    std::memcpy(&e, raw.data(), raw.size());
    table.push_back(e);
  }
  fuzz::boot(base, [&](emu::Platform &p) {
    if (auto *asf = p.find<emu::AsfController>()) asf->replyToGetBootOptions(emu::AsfController::returnBootOptions(o));
    if (auto *csm = p.find<emu::LegacyBios>()) {
      csm->setBbsTable(table);
      csm->setHddInfo(hddCount, hddInfo);
    }
  });
  return 0;
}
