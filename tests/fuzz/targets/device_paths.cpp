// The device path on the firmware-volume handle that images are loaded from:
// any nodes (types, lengths, content) before the end node. PanelSwitch builds
// its full path from it to register its SMM instance, and the platform loads
// from that path.
#include <cstring>

#include "FuzzBoot.h"
#include "efi/protocol/DevicePath.h"

namespace {
const char *kScenario = R"({
  "steps": [{"dispatch": "PanelSwitch"}, {"signal": "ReadyToBoot"}]
})";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fwsim::CompiledScenario base = fuzz::compile(kScenario);
  fuzz::Input in(data, size);
  std::vector<uint8_t> path = in.bytes(512);
  const uint8_t end[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  path.insert(path.end(), end, end + 4);
  fuzz::boot(base, [&](emu::Platform &p) {
    // The path lives in pool (as a real one would) for the whole boot.
    auto *copy = static_cast<uint8_t *>(p.allocatePool(EfiBootServicesData, path.size()));
    if (copy == nullptr) return;
    std::memcpy(copy, path.data(), path.size());
    EFI_HANDLE fv = p.firmwareVolumeHandle();
    void *old = p.handleProtocol(fv, gEfiDevicePathProtocolGuid);
    p.reinstallProtocol(fv, gEfiDevicePathProtocolGuid, old, copy);
  });
  return 0;
}
