// The notebook a scenario runs on unless it says otherwise: its "Setup" as
// shipped and its DXE dispatch order (what its models start with is in
// models/NotebookContents.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fwsim::notebook {

// "Setup" as shipped: ASF on with both watchdogs, the legacy TCG option on.
std::vector<uint8_t> setupVariable();

// The DXE dispatch order of the notebook's firmware volume ("dispatch": "all").
std::vector<std::string> dispatchOrder();

}  // namespace fwsim::notebook
