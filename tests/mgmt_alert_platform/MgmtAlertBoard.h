// Arranging a board for MgmtAlert: the "Setup" variable, the SMBus with the
// ASF controller, the ASF-ready HOB, and the ReadyToBoot signal.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "AsfController.h"
#include "AsfHobs.h"
#include "SmbusHc.h"
#include "efi/guid/SetupVariable.h"
#include "emu/Platform.h"
#include "emu/SetupVariable.h"
#include "emu/Variables.h"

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

inline std::optional<std::vector<uint8_t>> variable(emu::Platform &p, const std::u16string &name,
                                                    const EFI_GUID &guid, uint32_t *attributes = nullptr) {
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
