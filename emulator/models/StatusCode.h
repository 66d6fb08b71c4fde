// The platform's status-code reporting, as far as listeners see it: a report
// of (type, value) reaches every installed STATUS_CODE_LISTENER_PROTOCOL, in
// installation order, at the TPL the report is made at.
//
//   report(type, value, tpl)   calls each Listener (Context = its interface
//                              pointer, Instance 0, no caller id, no data) at
//                              `tpl` (or the current level when that is
//                              higher); returns each listener's status.
//
// Code types: 1 progress, 2 error (severity in bits 31-24), 3 debug.
//
// Trace kinds (docs/trace-format.md):
//   statuscode.report    {type, value, tpl, listeners}
//   statuscode.listener  {type, value, status}   one per listener call, after it returns
#pragma once

#include <cstdint>
#include <vector>

#include "efi/protocol/StatusCodeListener.h"
#include "emu/Platform.h"

namespace emu {

class StatusCode : public Model {
 public:
  explicit StatusCode(Platform &p);

  std::vector<EFI_STATUS> report(uint32_t type, uint32_t value, EFI_TPL tpl = TPL_APPLICATION);
  std::vector<EFI_STATUS> progress(uint32_t value, EFI_TPL tpl = TPL_APPLICATION) {
    return report(EFI_PROGRESS_CODE, value, tpl);
  }
  std::vector<EFI_STATUS> error(uint32_t value, EFI_TPL tpl = TPL_APPLICATION) {
    return report(EFI_ERROR_CODE | EFI_ERROR_MAJOR, value, tpl);
  }

  size_t reports() const { return reports_; }

 private:
  Platform &p_;
  size_t reports_ = 0;
};

}  // namespace emu
