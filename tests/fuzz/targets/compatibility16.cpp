// The legacy region as the CSM left it: byte runs written anywhere in
// 0xE0000-0xFFFFF (a "$EFI" table wherever the input puts one, with any length
// and checksum). TpmCompat finds the Compatibility16 table and records the TCG
// service in it at LegacyBoot.
#include <algorithm>

#include "FuzzBoot.h"
#include "models/LegacyBios.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fwsim::CompiledScenario base = fuzz::compile(fuzz::kTpmCompatBoot, fuzz::kTpmCompatModels);
  fuzz::Input in(data, size);
  struct Poke {
    uint32_t address;
    std::vector<uint8_t> bytes;
  };
  std::vector<Poke> pokes;
  while (!in.empty() && pokes.size() < 16) {
    uint32_t address = 0xE0000 + (in.u16() % 0x2000) * 16;  // the table is 16-byte aligned
    auto bytes = in.bytes(in.u8());
    bytes.resize(std::min<size_t>(bytes.size(), 0x100000 - address));
    pokes.push_back({address, std::move(bytes)});
  }
  fuzz::boot(base, [&](emu::Platform &p) {
    auto *csm = p.find<emu::LegacyBios>();
    if (csm == nullptr) return;
    for (auto &k : pokes) csm->pokeLegacy(k.address, k.bytes);
  });
  return 0;
}
