// The SMBus host controller; no settings (the devices on it have their own).
#include <cstdio>

#include "Model.h"
#include "models/AsfController.h"
#include "models/SmbusHc.h"

namespace fwsim {

namespace {

//   "hostNotify": {"address": "0x64", "data": "0x83"} (default: the ASF controller's announcement)
StepAction hostNotifyStep(const Node &n, StepInfo &step) {
  // Both keys are optional and default separately, so a step may change the data and keep the ASF
  // controller's address.
  n.onlyKeys({"address", "data"});
  // SMBus device addresses have seven bits, so 0x7F is the highest one accepted.
  uint8_t address =
      n.opt("address") ? static_cast<uint8_t>(n.at("address").u64(0, 0x7F)) : emu::AsfController::kAddress;
  uint16_t data =
      n.opt("data") ? static_cast<uint16_t>(n.at("data").u64(0, 0xFFFF)) : emu::AsfController::kReadyNotifyData;
  // Address 0x64 with data 0x83 reads "SMBus Host Notify from 64h, data 0083h", 38 characters, so
  // the buffer has room to spare.
  char buf[80];
  snprintf(buf, sizeof buf, "SMBus Host Notify from %02Xh, data %04Xh", address, data);
  step.text = buf;
  // The notification is raised when the step runs, on values copied at compile time. If the SMBus
  // model is switched off, that is also when the ScenarioError is thrown.
  return [=](BootContext &c) { need<emu::SmbusHc>(c.platform, "SMBus").hostNotify(address, data); };
}

}  // namespace

// Attaches the host controller and offers scenarios the "hostNotify" step, the way to raise a
// device's notification without a driver asking for it.
ModelSpec smbusModel() {
  return {.key = "smbus",
          .title = "SMBus",
          .hardware = "`EFI_SMBUS_HC_PROTOCOL` and the SMBus",
          .settingsDoc = "none",
          .kinds =
              {
                  {"smbus.arp", {"status"}, "ArpDevice or GetArpMap (not provided)"},
                  {"smbus.execute",
                   {"address", "command", "data", "decoded", "device", "index", "length", "operation", "pec", "pecByte",
                    "status"},
                   "one SMBus transaction, decoded by the device at the address"},
                  {"smbus.host-notify",
                   {"address", "calls", "data"},
                   "a device's Host Notify raised by a test or scenario"},
                  {"smbus.notify-register", {"address", "data", "status"}, "a Notify function registered"},
              },
          .attach = [](emu::Platform &p) { p.add<emu::SmbusHc>(); },
          .steps = {{"hostNotify", hostNotifyStep}}};
}

}  // namespace fwsim
