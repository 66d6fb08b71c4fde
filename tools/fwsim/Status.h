// EFI_STATUS names for scenario files and messages.
#pragma once

#include <string>

#include "Json.h"
#include "efi/EfiBase.h"

namespace fwsim {

std::string statusName(EFI_STATUS s);
// A status by name ("EFI_NOT_FOUND", "NOT_FOUND") or number.
EFI_STATUS parseStatus(const Node &n);

}  // namespace fwsim
