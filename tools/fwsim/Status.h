// EFI_STATUS values in scenario files: names as the trace shows them.
#pragma once

#include "Json.h"
#include "efi/EfiBase.h"
#include "emu/Text.h"

namespace fwsim {

using emu::statusName;

// A status by name ("EFI_NOT_FOUND", "NOT_FOUND") or number.
EFI_STATUS parseStatus(const Node &n);

}  // namespace fwsim
