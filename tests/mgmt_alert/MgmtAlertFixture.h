// Fixture for the MgmtAlert driver: a platform with the SMBus host controller,
// the ASF controller at 64h and status-code reporting; helpers to write
// "Setup", boot the driver, and read back what went to the controller.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "AsfController.h"
#include "AsfHobs.h"
#include "PlatformTest.h"
#include "SmbusHc.h"
#include "StatusCode.h"
#include "efi/guid/AsfVariables.h"
#include "efi/guid/SetupVariable.h"
#include "efi/protocol/AsfBoot.h"
#include "efi/protocol/AsfPendingAlertList.h"
#include "emu/SetupVariable.h"

namespace mgmt_alert_test {

using ByteList = std::vector<std::vector<uint8_t>>;

// "Setup" fields the driver reads (offsets: emu/SetupVariable.h).
struct SetupFields {
  uint8_t asfEnable = 1;
  uint8_t watchdogEnable = 0;
  uint16_t biosTimeout = 0;
  uint16_t osTimeout = 0;
  size_t size = emu::setup::kAsfFieldsSize;  // the smallest "Setup" that holds them all
};

std::vector<uint8_t> setupBytes(const SetupFields &f);
// "04 0D 15 10 ..." -> bytes
std::vector<uint8_t> bytesOf(const char *text);
// A write as it goes on the bus: command, byte count, data.
std::vector<uint8_t> busBytes(const emu::AsfController::Message &m);
// Event ids as the persisted list stores them (UINT32, little-endian).
std::vector<uint8_t> u32s(std::initializer_list<uint32_t> ids);

class MgmtAlertTest : public PlatformTest {
 protected:
  MgmtAlertTest() { addModels(); }

  void addModels();
  void setSetup(const SetupFields &f);
  EFI_STATUS boot() { return platform.dispatch("MgmtAlert"); }
  void readyToBoot() { platform.signalGroup(gEfiEventReadyToBootGuid); }
  // Ends the boot and starts the next one with the non-volatile store carried
  // over; the models are attached afresh.
  void rebootWithModels();

  // Replies Return Boot Options with Force Progress Events set.
  void forceProgressEvents();

  // Writes the controller accepted since the last mark(), as bus bytes.
  void mark() { mark_ = asf->writes().size(); }
  std::vector<std::vector<uint8_t>> writesSinceMark(int command = -1) const;

  // "AsfForcePushErrorPET" as stored, or nullopt.
  std::optional<std::vector<uint8_t>> persisted() const;
  void setPersisted(const std::vector<uint8_t> &bytes);

  // The driver's own actions in order, as short tags:
  //   "get <var>", "set <var>", "locate <protocol>", "install <protocol>",
  //   "notify-register", "smbus <message>", "ReadyToBoot event at <tpl>"
  std::vector<std::string> driverSteps() const;
  size_t readyToBootEvents(EFI_TPL tpl) const;

  emu::SmbusHc *smbus = nullptr;
  emu::AsfController *asf = nullptr;
  emu::StatusCode *status = nullptr;

 private:
  size_t mark_ = 0;
};

// Expects `expected` to appear in `steps` in this order (other steps may lie between).
::testing::AssertionResult InOrder(const std::vector<std::string> &steps, const std::vector<std::string> &expected);

}  // namespace mgmt_alert_test
