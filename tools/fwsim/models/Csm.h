// Names the CSM settings accept, shared with expectations (a record's
// `deviceType` may be matched as "cdrom").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fwsim {

// BBS device types by name: floppy, harddisk, cdrom, pcmcia, usb, network, bev.
std::optional<uint16_t> bbsDeviceTypeByName(const std::string &name);

}  // namespace fwsim
