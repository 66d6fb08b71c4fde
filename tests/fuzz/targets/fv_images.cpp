// The three TCG images as the firmware volume holds them: any size and
// content, each one present or absent. TpmCompat reads their headers, places
// them and hands over at LegacyBoot.
#include "FuzzBoot.h"
#include "TcgPlatform.h"
#include "models/FirmwareVolume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fwsim::CompiledScenario base = fuzz::compile(fuzz::kTpmCompatBoot);
  static constexpr EFI_GUID kFiles[] = {gTcgLegacy16FileGuid, gTcgResidentFileGuid, gTcgAuxiliaryFileGuid};
  fuzz::Input in(data, size);
  // Per file: bit 0 replace, bit 1 remove; then the replacement's length (16 bits) and bytes.
  struct Change {
    uint8_t how;
    std::vector<uint8_t> bytes;
  };
  std::vector<Change> changes;
  for (int i = 0; i < 3; ++i) {
    uint8_t how = in.u8();
    changes.push_back({how, (how & 1) ? in.bytes(in.u16()) : std::vector<uint8_t>{}});
  }
  fuzz::boot(base, [&](emu::Platform &p) {
    auto *fv = p.find<emu::FirmwareVolume>();
    if (fv == nullptr) return;
    for (int i = 0; i < 3; ++i) {
      if (changes[i].how & 2) fv->removeFile(kFiles[i]);
      else if (changes[i].how & 1) fv->addRawFile(kFiles[i], changes[i].bytes);
    }
  });
  return 0;
}
