// The status-code service the drivers report to and listen on; no settings.
#include "StatusCode.h"
#include "Model.h"

namespace fwsim {

ModelSpec statusCodeModel() {
  return {.key = "statusCode", .title = "status-code", .attach = [](emu::Platform &p) { p.add<emu::StatusCode>(); }};
}

}  // namespace fwsim
