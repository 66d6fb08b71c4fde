// The device path on the firmware-volume handle that images are loaded from:
// any nodes (types, subtypes, content) before the end node. PanelSwitch builds
// its full path from it to register its SMM instance, and the platform loads
// from that path. The DXE core builds such paths, so their framing holds:
// every node's length stays inside the path (the last one is cut to what is
// left). A node claiming more than its block holds is read past the block by
// any device-path walk, the firmware's own included; the pool guard reports
// that, which PanelSwitchOverRead shows, and it is no finding here.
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
  // No node reaches past the bytes: a longer one is cut to what is left, a
  // header cut short is dropped. A node shorter than a header stays: every
  // walk stops there, as it does at a node of type 0 or an end node.
  for (size_t at = 0; at < path.size();) {
    size_t left = path.size() - at;
    if (left < 4) {
      path.resize(at);
      break;
    }
    size_t length = path[at + 2] | path[at + 3] << 8;
    if (length < 4) break;
    if (length > left) {
      length = left;
      path[at + 2] = static_cast<uint8_t>(length);
      path[at + 3] = static_cast<uint8_t>(length >> 8);
    }
    at += length;
  }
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
