// The MgmtAlert tests' one fixture: MgmtAlertTest, a platform with the SMBus
// host controller, the ASF controller at 64h and status-code reporting, with
// helpers to write "Setup", boot the driver, and read back what went to the
// controller; and `board`, for tests that arrange the platform themselves (the
// SMBus and ASF controller added on demand, the ASF-ready HOB, ReadyToBoot).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "PlatformTest.h"
#include "TestBytes.h"
#include "efi/guid/AsfVariables.h"
#include "efi/guid/SetupVariable.h"
#include "efi/protocol/AsfBoot.h"
#include "efi/protocol/AsfPendingAlertList.h"
#include "emu/Platform.h"
#include "emu/SetupVariable.h"
#include "emu/Variables.h"
#include "models/AsfController.h"
#include "models/AsfHobs.h"
#include "models/SmbusHc.h"
#include "models/StatusCode.h"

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

namespace board {

// "Setup" as this driver reads it, ASF on or off; watchdogs off.
inline void setSetup(emu::Platform &p, bool asfEnabled) {
  emu::SetupImage(emu::setup::kAsfFieldsSize).u8(emu::setup::kAsfEnable, asfEnabled ? 1 : 0).install(p);
}

struct AsfBoard {
  emu::SmbusHc &smbus;
  emu::AsfController &asf;
};

// ASF enabled, the SMBus host controller with the ASF controller answering
// Get Boot Options with `reply`; readyHob: the controller was found ready
// before the driver started (the ready sequence runs inside the entry point).
inline AsfBoard addAsfBoard(emu::Platform &p, std::vector<uint8_t> reply, bool readyHob) {
  setSetup(p, true);
  auto &smbus = p.add<emu::SmbusHc>();
  auto &asf = p.add<emu::AsfController>(smbus);
  asf.replyToGetBootOptions(std::move(reply));
  if (readyHob) emu::asf::addReadyHob(p);
  return {smbus, asf};
}

inline std::vector<uint8_t> returnBootOptions(uint8_t specialCommand, uint16_t parameter = 0,
                                              uint8_t bootOptions0 = 0) {
  emu::AsfController::BootOptions o;
  o.specialCommand = specialCommand;
  o.specialCommandParameter = parameter;
  o.bootOptions[0] = bootOptions0;
  return emu::AsfController::returnBootOptions(o);
}

inline void readyToBoot(emu::Platform &p) { p.signalGroup(gEfiEventReadyToBootGuid); }

inline std::optional<std::vector<uint8_t>> variable(emu::Platform &p, const std::u16string &name, const EFI_GUID &guid,
                                                    uint32_t *attributes = nullptr) {
  const emu::StoredVariable *v = p.variables().find(name, guid);
  if (v == nullptr) return std::nullopt;
  if (attributes != nullptr) *attributes = v->attributes;
  return v->data;
}

// Kinds of the trace records in order, keeping those that start with one of `prefixes`.
inline std::vector<std::string> kindsWithPrefixes(emu::Platform &p, std::initializer_list<std::string> prefixes) {
  std::vector<std::string> out;
  for (const auto &r : p.trace().records()) {
    for (const auto &prefix : prefixes) {
      if (r.kind.rfind(prefix, 0) == 0) {
        out.push_back(r.kind);
        break;
      }
    }
  }
  return out;
}

}  // namespace board
