// The ASF controller's network side in scenario files: where its traps go,
// what they carry, how it answers RMCP, and the steps that play a console.
//   "asf": {"console": "127.0.0.1:16200",
//           "pet": {"systemGuid", "firstSequence", "retransmissions", "retransmitIntervalMs", "trapSourceType",
//                   "timestampBase", "utcOffset", "manufacturerId", "systemId", "community"},
//           "rmcp": {"remoteControl": true, "listen": "127.0.0.1:0", "entities", "interactions",
//                    "specialCommands", "systemCapabilities", "firmwareCapabilities"}}
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Model.h"
#include "models/AsfController.h"

namespace fwsim {

// Compiles the "console", "pet" and "rmcp" settings of `n` into `acts`.
void asfNetworkSettings(const Node &n, std::vector<std::function<void(emu::AsfController &)>> &acts);
extern const char *const kAsfNetworkSettingsDoc;
std::vector<TraceKind> asfNetworkKinds();
// The boot-option fields a Get Boot Options reply and an RMCP Reset or
// Power-up share: "specialCommand" (a name or a number),
// "specialCommandParameter", "bootOptions" and "oemParameters" (2 bytes each).
void bootOptionFields(const Node &b, emu::AsfBootOptions &o);
// "rmcp" (a console's request), "serveRmcp" (answer consoles on the loopback port), "elapse" (time passes).
std::map<std::string, StepCompiler> asfNetworkSteps();

}  // namespace fwsim
