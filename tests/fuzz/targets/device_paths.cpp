// The device paths PanelSwitch is loaded with: the path on the firmware-volume
// handle that images are loaded from, and its own image's file path
// (LoadedImage->FilePath): any nodes (types, subtypes, content) before the end
// node. PanelSwitch builds its full path from the two to register its SMM
// instance, and the platform loads from that path. The DXE core builds such
// paths, so their framing holds: every node's length stays inside the path
// (the last one is cut to what is left). A node claiming more than its block
// holds is read past the block by any device-path walk, the firmware's own
// included; the pool guard reports that, which PanelSwitchOverRead shows, and
// it is no finding here.
#include <cstring>

#include "FuzzBoot.h"
#include "efi/protocol/DevicePath.h"
#include "efi/protocol/LoadedImage.h"

namespace {
const char *kScenario = R"({
  "steps": [{"signal": "ReadyToBoot"}]
})";

// No node reaches past the bytes: a longer one is cut to what is left, a
// header cut short is dropped. A node shorter than a header stays: every
// walk stops there, as it does at a node of type 0 or an end node. The end
// node follows.
std::vector<uint8_t> framed(std::vector<uint8_t> path) {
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
  return path;
}

// A copy in pool (as a real path would be) for the whole boot.
EFI_DEVICE_PATH_PROTOCOL *inPool(emu::Platform &p, const std::vector<uint8_t> &path) {
  auto *copy = static_cast<uint8_t *>(p.allocatePool(EfiBootServicesData, path.size()));
  if (copy != nullptr) std::memcpy(copy, path.data(), path.size());
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(copy);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // PanelSwitch's models: the PM1 registers, SMM and its power-button dispatch.
  static const fwsim::CompiledScenario base = fuzz::compile(kScenario, {"pm1", "smmBase", "smmPowerButton"});
  fuzz::Input in(data, size);
  // The volume's path (its length, 16 bits, at most 512, then the bytes),
  // then the image's file path (the rest, at most 512 bytes; none: the file
  // node the platform gives).
  std::vector<uint8_t> volume = framed(in.bytes(in.u16() % 513));
  std::vector<uint8_t> file = in.bytes(512);
  bool ownFile = !file.empty();
  if (ownFile) file = framed(std::move(file));
  fwsim::CompiledScenario s = base;
  fwsim::CompiledScenario::Step dispatch;
  dispatch.text = "dispatch PanelSwitch";
  dispatch.action = [&](fwsim::BootContext &c) {
    emu::Platform &p = c.platform;
    EFI_DEVICE_PATH_PROTOCOL *volumePath = inPool(p, volume);
    if (volumePath == nullptr) return;
    EFI_HANDLE fv = p.firmwareVolumeHandle();
    p.reinstallProtocol(fv, gEfiDevicePathProtocolGuid, p.handleProtocol(fv, gEfiDevicePathProtocolGuid), volumePath);
    EFI_HANDLE image = p.loadImage("PanelSwitch");
    if (image == nullptr) return;
    if (ownFile) {
      auto *loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(p.handleProtocol(image, gEfiLoadedImageProtocolGuid));
      EFI_DEVICE_PATH_PROTOCOL *filePath = inPool(p, file);
      if (loaded == nullptr || filePath == nullptr) return;
      loaded->FilePath = filePath;
    }
    p.startImage(image);
  };
  s.steps.insert(s.steps.begin(), std::move(dispatch));
  fuzz::run(s);
  return 0;
}
