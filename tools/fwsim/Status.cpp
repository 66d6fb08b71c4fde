#include "Status.h"

#include <sstream>
#include <utility>

namespace fwsim {

static const std::pair<EFI_STATUS, const char *> kStatuses[] = {
    {EFI_SUCCESS, "EFI_SUCCESS"},
    {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
    {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
    {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
    {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE"},
    {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
    {EFI_NOT_READY, "EFI_NOT_READY"},
    {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
    {EFI_WRITE_PROTECTED, "EFI_WRITE_PROTECTED"},
    {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
    {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
    {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
    {EFI_NO_RESPONSE, "EFI_NO_RESPONSE"},
    {EFI_TIMEOUT, "EFI_TIMEOUT"},
    {EFI_NOT_STARTED, "EFI_NOT_STARTED"},
    {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
    {EFI_ABORTED, "EFI_ABORTED"},
    {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION"},
};

std::string statusName(EFI_STATUS s) {
  for (auto &[v, n] : kStatuses)
    if (v == s) return n;
  std::ostringstream o;
  o << "0x" << std::hex << std::uppercase << s;
  return o.str();
}

EFI_STATUS parseStatus(const Node &n) {
  if (n.isString()) {
    auto s = n.str(64);
    for (auto &[v, name] : kStatuses)
      if (s == name || "EFI_" + s == name) return v;
    if (s.rfind("0x", 0) != 0) n.fail("an EFI_STATUS name such as \"EFI_DEVICE_ERROR\" or a number");
  }
  return static_cast<EFI_STATUS>(n.u64());
}

}  // namespace fwsim
