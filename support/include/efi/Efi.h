// The UEFI interface every driver and the emulated platform include.
#pragma once

#include "efi/EfiBase.h"
#include "efi/EfiGuids.h"
#include "efi/EfiSystemTable.h"
