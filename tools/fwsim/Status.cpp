#include "Status.h"

namespace fwsim {

EFI_STATUS parseStatus(const Node &n) {
  if (n.isString()) {
    auto s = n.str(64);
    if (s.rfind("0x", 0) != 0) {
      if (s.rfind("EFI_", 0) != 0) s = "EFI_" + s;
      if (statusName(EFI_SUCCESS) == s) return EFI_SUCCESS;
      // Error codes are small numbers with the top bit set; the platform names them.
      for (uint64_t code = 1; code < 64; ++code)
        if (statusName(EFIERR(code)) == s) return EFIERR(code);
      n.fail("an EFI_STATUS name such as \"EFI_DEVICE_ERROR\" or a number");
    }
  }
  return static_cast<EFI_STATUS>(n.u64());
}

}  // namespace fwsim
