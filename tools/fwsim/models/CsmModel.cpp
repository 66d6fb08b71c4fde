// The CSM (legacy BIOS protocol): its BBS table, the Compatibility16 table and
// the 16-bit routine a far call runs, and the statuses its members return.
// Attached with the notebook's contents (DefaultNotebook.cpp).
//   "csm": {"bbs": [{"deviceType": "cdrom", "priority": 0}], "compatibility16Table": {"address": "0xFE000"} | false,
//           "farCallPublishes": [1, 2, 3], "legacyBootStatus": "EFI_DEVICE_ERROR", "getBbsInfoStatus": ...}
#include "Model.h"
#include "NotebookContents.h"
#include "Status.h"
#include "models/LegacyBios.h"

namespace fwsim {

namespace {

// BBS device types by name: floppy, harddisk, cdrom, pcmcia, usb, network, bev.
std::optional<uint16_t> bbsDeviceTypeByName(const std::string &s) {
  // The match is exact and case-sensitive. An unknown name gives an empty result, not an error, so
  // each caller decides what follows: bbsDeviceType goes on to try a number, and the namedValue
  // hook passes the empty result on.
  if (s == "floppy") return BBS_FLOPPY;
  if (s == "harddisk") return BBS_HARDDISK;
  if (s == "cdrom") return BBS_CDROM;
  if (s == "pcmcia") return BBS_PCMCIA;
  if (s == "usb") return BBS_USB;
  if (s == "network") return BBS_EMBED_NETWORK;
  if (s == "bev") return BBS_BEV_DEVICE;
  return std::nullopt;
}

uint16_t bbsDeviceType(const Node &n) {
  if (n.isString()) {
    auto s = n.str(32);
    if (auto t = bbsDeviceTypeByName(s)) return *t;
    // Tests whether the string starts with "0x". So "0x80" goes on to the number parser and gives
    // 128, while "80" as a string is refused; the plain number 80 never enters this branch.
    if (s.rfind("0x", 0) != 0)
      n.fail("a BBS device type (floppy, harddisk, cdrom, pcmcia, usb, network, bev) or a number");
  }
  return static_cast<uint16_t>(n.u64(0, 0xFFFF));
}

// A CSM without any Compatibility16 table: every "$EFI" signature on a
// paragraph of the legacy region is cleared.
void eraseCompatibility16Tables(emu::LegacyBios &m) {
  // Looks at every 16-byte step of the region and does not stop at the first hit, so a second
  // table would lose its signature too. Only the four signature bytes are zeroed; the rest of the
  // table stays in memory.
  static const std::vector<uint8_t> kSignature = {'$', 'E', 'F', 'I'}, kCleared(4, 0);
  for (uint32_t at = emu::LegacyBios::kBase; at < emu::LegacyBios::kEnd; at += 16)
    if (m.peekLegacy(at, 4) == kSignature) m.pokeLegacy(at, kCleared);
}

// Each setting that is present becomes an action on the CSM model. The values are parsed and
// checked here, and the actions are handed on together at the end.
PlatformAction csmSettings(const Node &n) {
  n.onlyKeys({"bbs", "legacyBootStatus", "getBbsInfoStatus", "compatibility16Table", "farCallPublishes"});
  std::vector<std::function<void(emu::LegacyBios &)>> acts;
  // The key takes two forms: false removes the table, and an object places one. A bare true is
  // refused because it gives no address.
  if (auto v = n.opt("compatibility16Table"); v && v->raw().is_boolean()) {
    if (v->boolean()) v->fail("false (no table) or a table object");
    acts.push_back(eraseCompatibility16Tables);
  } else if (v) {
    v->onlyKeys({"address", "validChecksum", "tableLength"});
    // The upper limit is the last paragraph below 1 MiB: 0xFFFF0 plus 16 is 0x100000. An address
    // such as 0xFE008 is in range but fails the alignment test with a remainder of 8.
    auto address = static_cast<uint32_t>(v->at("address").u64(0xE0000, 0xFFFF0));
    if (address % 16) v->at("address").fail("a 16-byte aligned address in 0xE0000..0xFFFF0");
    // The checksum counts as valid unless the key is present and false.
    bool valid = !v->opt("validChecksum") || v->at("validChecksum").boolean();
    // The length is a single byte. It defaults to the size of the structure, and a given value may
    // differ from that size.
    auto length = v->opt("tableLength") ? static_cast<uint8_t>(v->at("tableLength").u64(0, 255))
                                        : static_cast<uint8_t>(sizeof(EFI_COMPATIBILITY16_TABLE));
    acts.push_back([=](emu::LegacyBios &m) { m.placeCompatibility16Table(address, valid, length); });
  }
  if (auto v = n.opt("farCallPublishes")) {
    std::vector<std::pair<uint16_t, uint16_t>> words;
    auto items = v->items(3);
    // A shorter list has to be caught here, before the loop reads three items by index.
    if (items.size() != 3) v->fail("three words: Published0, Published1, Published2");
    // The words go to offsets 10, 12 and 14, two bytes apart. A setting of [1, 2, 3] gives the
    // pairs (10, 1), (12, 2) and (14, 3).
    for (size_t i = 0; i < 3; ++i)
      words.push_back({static_cast<uint16_t>(10 + 2 * i), static_cast<uint16_t>(items[i].u64(0, 0xFFFF))});
    acts.push_back([words](emu::LegacyBios &m) { m.setFarCallRoutine(emu::LegacyBios::writeWordsRoutine(words)); });
  }
  if (auto v = n.opt("bbs")) {
    std::vector<BBS_TABLE> table;
    for (auto &e : v->items(256)) {
      e.onlyKeys({"deviceType", "priority", "statusFlags", "bus", "device", "function"});
      // Zeroes the whole entry first, so fields without a key are 0.
      BBS_TABLE t{};
      // A missing priority must not stay 0, because in the BBS table a lower number boots earlier
      // and 0 would put the entry first.
      t.BootPriority =
          e.opt("priority") ? static_cast<uint16_t>(e.at("priority").u64(0, 0xFFFF)) : BBS_UNPRIORITIZED_ENTRY;
      t.DeviceType = bbsDeviceType(e.at("deviceType"));
      if (auto f = e.opt("statusFlags")) t.StatusFlags = static_cast<uint16_t>(f->u64(0, 0xFFFF));
      if (auto f = e.opt("bus")) t.Bus = u32(*f);
      if (auto f = e.opt("device")) t.Device = u32(*f);
      if (auto f = e.opt("function")) t.Function = u32(*f);
      table.push_back(t);
    }
    // The table is handed over as one list, in the order the scenario gives its entries.
    acts.push_back([table](emu::LegacyBios &m) { m.setBbsTable(table); });
  }
  // Both calls work on the same action list, so they have to come before it is moved from in the
  // return statement.
  faultSetting(n, "legacyBootStatus", acts, &emu::LegacyBios::failLegacyBoot);
  faultSetting(n, "getBbsInfoStatus", acts, &emu::LegacyBios::failGetBbsInfo);
  return onModel<emu::LegacyBios>("CSM", std::move(acts));
}

}  // namespace

// The attach function fills the CSM with the notebook's contents, and csmSettings compiles the
// changes a scenario makes to them. The defaults named in the settings text are written by hand
// and must follow those contents.
ModelSpec csmModel() {
  return {.key = "csm",
          .title = "CSM",
          .hardware = "`EFI_LEGACY_BIOS_PROTOCOL`",
          .settingsDoc =
              "`bbs`: array of `{\"deviceType\" (floppy, harddisk, cdrom, pcmcia, usb, network, bev or a "
              "number), \"priority\", \"statusFlags\", \"bus\", \"device\", \"function\"}` (default: hard "
              "disk 0, CD/DVD 1, network 2, an ignored floppy); `legacyBootStatus`, `getBbsInfoStatus`: "
              "fault plans for `LegacyBoot` (which otherwise returns `EFI_SUCCESS`, the legacy OS "
              "started) and `GetBbsInfo`; `compatibility16Table`: `{\"address\" (16-byte aligned, "
              "0xE0000..0xFFFF0), \"validChecksum\" (default true), \"tableLength\"}` (default: a valid "
              "table at 0xFE000), or false for a CSM that carries no Compatibility16 table at all; "
              "`farCallPublishes`: the three words the 16-bit TCG initialisation routine leaves in "
              "Published0-2 (default 0B01h, 0B02h, 0B03h)",
          .kinds =
              {
                  {"csm.compat16-write",
                   {"address", "before", "checksumValid", "tpmOffset", "tpmSegment"},
                   "writes that reached the Compatibility16 table, found at a check point"},
                  {"csm.copy-legacy-region",
                   {"destination", "offset", "segment", "size", "source", "status"},
                   "CopyLegacyRegion"},
                  {"csm.far-call",
                   {"address", "carry", "offset", "regsZero", "routine", "segment", "stack", "stackSize"},
                   "FarCall86"},
                  {"csm.get-bbs-info", {"count", "status"}, "GetBbsInfo"},
                  {"csm.get-legacy-region",
                   {"address", "alignment", "offset", "region", "segment", "size", "status"},
                   "GetLegacyRegion"},
                  {"csm.legacy-boot",
                   {"bbs", "deviceType", "end", "loadOptionsSize", "path", "status", "statusFlag"},
                   "LegacyBoot, its device path decoded"},
              },
          // A record's `deviceType` may be matched by name ("cdrom").
          .namedValue = [](const std::string &field, const std::string &name) -> std::optional<uint64_t> {
            // Other fields have no names here and give an empty result. For deviceType the lookup
            // is the one the "bbs" setting uses, so "cdrom" means the same number in a setting and
            // in an expectation.
            if (field != "deviceType") return std::nullopt;
            return bbsDeviceTypeByName(name);
          },

          .attach = [](emu::Platform &p) { notebook::csm(p.add<emu::LegacyBios>()); },
          .settings = csmSettings};
}

}  // namespace fwsim
