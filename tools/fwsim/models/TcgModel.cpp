// The TCG service: its event log and the statuses its members return.
//   "tcg": {"logAreaStart": "0x7F0A0000", "logAreaLength": 65536, "lastEntry": ..., "statusCheckStatus": ...,
//           "logEventStatus": ..., "tcpaTable": false, "instanceValue": 1}
#include "Model.h"
#include "NotebookContents.h"
#include "Status.h"
#include "models/Tcg.h"

namespace fwsim {

namespace {

PlatformAction tcgSettings(const Node &n) {
  n.onlyKeys({"logAreaStart", "logAreaLength", "lastEntry", "statusCheckStatus", "logEventStatus", "tcpaTable",
              "instanceValue"});
  std::vector<std::function<void(emu::Tcg &)>> acts;
  if (n.opt("logAreaStart") || n.opt("logAreaLength")) {
    auto lasa = n.opt("logAreaStart") ? n.at("logAreaStart").u64(0, 0xFFFFFFFF) : notebook::kTcgLogAreaStart;
    auto laml = n.opt("logAreaLength") ? u32(n.at("logAreaLength")) : notebook::kTcgLogAreaLength;
    acts.push_back([=](emu::Tcg &m) { m.setLogArea(lasa, laml); });
  }
  if (auto v = n.opt("lastEntry")) {
    auto a = v->u64(0, 0xFFFFFFFF);
    acts.push_back([a](emu::Tcg &m) { m.setLastEntry(a); });
  }
  faultSetting(n, "statusCheckStatus", acts, &emu::Tcg::failStatusCheck);
  faultSetting(n, "logEventStatus", acts, &emu::Tcg::failLogEvent);
  if (auto v = n.opt("tcpaTable")) {
    bool on = v->boolean();
    acts.push_back([on](emu::Tcg &m) { m.setTcpaTablePresent(on); });
  }
  if (auto v = n.opt("instanceValue")) {
    auto x = u32(*v);
    acts.push_back([x](emu::Tcg &m) { m.setInstanceValue(x); });
  }
  return onModel<emu::Tcg>("TCG", std::move(acts));
}

}  // namespace

ModelSpec tcgModel() {
  return {.key = "tcg",
          .title = "TCG",
          .hardware = "`EFI_TCG_PROTOCOL` with its TCPA client table",
          .settingsDoc =
              "`logAreaStart`, `logAreaLength` (default 7F0A0000h, 64 KiB), `lastEntry` (default "
              "7F0A0400h), `statusCheckStatus`, `logEventStatus` (fault plans), `tcpaTable` (false: no "
              "table), `instanceValue`",
          .kinds =
              {
                  {"tcg.log-event", {"eventSize", "eventType", "flags", "pcrIndex", "status"}, "LogEvent"},
                  {"tcg.resident-call",
                   {"callback", "status"},
                   "the resident TCG image called the log-event service it was given"},
                  {"tcg.status-check", {"lastEntry", "status"}, "StatusCheck"},
              },

          .attach =
              [](emu::Platform &p) {
                auto &t = p.add<emu::Tcg>();
                t.setLogArea(notebook::kTcgLogAreaStart, notebook::kTcgLogAreaLength);
                t.setLastEntry(notebook::kTcgLastEntry);
              },
          .settings = tcgSettings};
}

}  // namespace fwsim
