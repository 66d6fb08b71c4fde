// The status-code service the drivers report to and listen on; no settings.
#include <cstdio>

#include "Model.h"
#include "models/StatusCode.h"

namespace fwsim {

namespace {

//   "statusCode": {"type": "progress" | "error" | number, "value": number, "tpl": 4}
StepAction reportStep(const Node &n, StepInfo &step) {
  n.onlyKeys({"type", "value", "tpl"});
  uint32_t type = 0;
  auto t = n.at("type");
  if (t.isString() && t.str() == "progress") type = EFI_PROGRESS_CODE;
  else if (t.isString() && t.str() == "error") type = EFI_ERROR_CODE | EFI_ERROR_MAJOR;
  else type = u32(t);
  uint32_t value = u32(n.at("value"));
  EFI_TPL tpl = n.opt("tpl") ? static_cast<EFI_TPL>(n.at("tpl").u64(TPL_APPLICATION, TPL_HIGH_LEVEL)) : TPL_APPLICATION;
  char buf[96];
  snprintf(buf, sizeof buf, "report status code type %08Xh value %08Xh at TPL %u", type, value, unsigned(tpl));
  step.text = buf;
  return [=](BootContext &c) { need<emu::StatusCode>(c.platform, "status-code").report(type, value, tpl); };
}

}  // namespace

ModelSpec statusCodeModel() {
  return {.key = "statusCode",
          .title = "status-code",
          .hardware = "`{\"type\": \"progress\" \\| \"error\" \\| n, \"value\": n, \"tpl\": 4..31}`",
          .settingsDoc = "report a status code at that TPL (default 4)",
          .kinds =
              {
                  {"statuscode.listener", {"status", "type", "value"}, "a status-code listener returned"},
                  {"statuscode.report",
                   {"listeners", "tpl", "type", "value"},
                   "a status code reported by the platform to its listeners"},
              },
          .attach = [](emu::Platform &p) { p.add<emu::StatusCode>(); },
          .steps = {{"statusCode", reportStep}}};
}

}  // namespace fwsim
