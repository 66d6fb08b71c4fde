// The TCG service: its event log and the statuses its members return.
//   "tcg": {"logAreaStart": "0x7F0A0000", "logAreaLength": 65536, "lastEntry": ..., "statusCheckStatus": ...,
//           "logEventStatus": ..., "tcpaTable": false, "instanceValue": 1,
//           "capability": {"tpmPresent": false, ...}, "featureFlags": 1, "eventLogLocation": ...}
#include "Model.h"
#include "NotebookContents.h"
#include "Status.h"
#include "models/Tcg.h"

namespace fwsim {

namespace {

TCG_VERSION tcgVersion(const Node &n) {
  auto b = n.bytes(4);
  if (b.size() != 4) n.fail("4 bytes: major, minor, revision major, revision minor");
  return {b[0], b[1], b[2], b[3]};
}

// StatusCheck's capability record: the default one with the fields given changed.
TCG_EFI_BOOT_SERVICE_CAPABILITY capabilitySetting(const Node &n) {
  n.onlyKeys(
      {"size", "structureVersion", "protocolSpecVersion", "hashAlgorithmBitmap", "tpmPresent", "tpmDeactivated"});
  auto c = emu::Tcg::defaultCapability();
  if (auto v = n.opt("size")) c.Size = static_cast<UINT8>(v->u64(0, 0xFF));
  if (auto v = n.opt("structureVersion")) c.StructureVersion = tcgVersion(*v);
  if (auto v = n.opt("protocolSpecVersion")) c.ProtocolSpecVersion = tcgVersion(*v);
  if (auto v = n.opt("hashAlgorithmBitmap")) c.HashAlgorithmBitmap = static_cast<UINT8>(v->u64(0, 0xFF));
  if (auto v = n.opt("tpmPresent")) c.TPMPresentFlag = v->boolean();
  if (auto v = n.opt("tpmDeactivated")) c.TPMDeactivatedFlag = v->boolean();
  return c;
}

PlatformAction tcgSettings(const Node &n) {
  n.onlyKeys({"logAreaStart", "logAreaLength", "lastEntry", "statusCheckStatus", "logEventStatus", "tcpaTable",
              "instanceValue", "capability", "featureFlags", "eventLogLocation"});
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
  if (auto v = n.opt("capability")) {
    auto c = capabilitySetting(*v);
    acts.push_back([c](emu::Tcg &m) { m.setCapability(c); });
  }
  if (auto v = n.opt("featureFlags")) {
    auto f = u32(*v);
    acts.push_back([f](emu::Tcg &m) { m.setFeatureFlags(f); });
  }
  if (auto v = n.opt("eventLogLocation")) {
    auto a = v->u64();
    acts.push_back([a](emu::Tcg &m) { m.setEventLogLocation(a); });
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
              "table), `instanceValue`; what `StatusCheck` reports: `capability` (fields of its "
              "capability record changed from TCG 1.2, SHA-1, TPM present and active: `size`, "
              "`structureVersion` and `protocolSpecVersion` (4 bytes each), `hashAlgorithmBitmap`, "
              "`tpmPresent`, `tpmDeactivated`), `featureFlags` (default 0), `eventLogLocation` (default "
              "the log area's start)",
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
