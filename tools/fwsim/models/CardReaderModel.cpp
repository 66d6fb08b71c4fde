// The card reader / IEEE-1394 controller behind the PCI root bridge, the
// boot-script save it records to, and its platform data protocols. Its
// settings fix where its functions sit on the bus, so they are compiled into
// the attach action itself.
//   "cardReader": {"bus": 3, "device": 1, "revision": 1, "subsystemIds": {"vendor": 1, "id": 2}, "enable": 1,
//                  "systemTag": "text", "policyFlags": 0, "deviceBitSelect": 0, "dataStore": false,
//                  "policy": false, "bootScript": false, "ohciFunction": 3, "ohciBase": "0xF0000000",
//                  "ohciBar64": false, "systemTagSize": 8}
#include <cstdio>

#include "Model.h"
#include "NotebookContents.h"
#include "models/BootScriptSave.h"
#include "models/CardReader.h"
#include "models/CardReaderPlatform.h"
#include "models/PciRootBridgeIo.h"

#include <optional>

namespace fwsim {

namespace {

// The default meets the same rules as a given base: it is a multiple of 0x800 and lies below 4
// GiB, so it also suits a 32-bit BAR.
constexpr uint64_t kDefaultOhciBase = 0xF0000000;

// Parses the whole configuration now and returns an action that owns copies of it, so the action
// does not depend on the node. Several settings are read in a deliberate order, because later ones
// remove or limit what earlier ones use.
PlatformAction cardReaderAttach(const Node &n) {
  n.onlyKeys({"bus", "device", "revision", "subsystemIds", "enable", "systemTag", "policyFlags", "deviceBitSelect",
              "dataStore", "policy", "bootScript", "ohciFunction", "ohciBase", "ohciBar64", "systemTagSize"});
  emu::CardReaderConfig reader;
  // The edits below dereference the data store and the policy without a test, so the notebook's
  // defaults must supply both.
  emu::CardReaderPlatformConfig data = notebook::cardReaderData();
  bool bootScript = true;
  if (auto v = n.opt("bus")) reader.bus = static_cast<uint8_t>(v->u64(0, 255));
  if (auto v = n.opt("device")) reader.device = static_cast<uint8_t>(v->u64(0, 31));
  if (auto v = n.opt("revision")) reader.revision = static_cast<uint8_t>(v->u64(0, 255));
  if (auto v = n.opt("subsystemIds")) {
    v->onlyKeys({"vendor", "id"});
    // Both IDs are read with at, so giving one alone is not enough. The casts are required because
    // brace initialisation does not allow narrowing.
    data.subsystemIds = emu::SubsystemIdConfig{static_cast<uint16_t>(v->at("vendor").u64(0, 0xFFFF)),
                                               static_cast<uint16_t>(v->at("id").u64(0, 0xFFFF))};
  }
  // Edits to the store come before "dataStore": false can remove it, since dereferencing it
  // afterwards would be undefined. Given together, the value is accepted and then discarded with
  // the store.
  if (auto v = n.opt("enable")) (*data.dataStore)[notebook::kItemEnable] = {static_cast<uint8_t>(v->u64(0, 255))};
  if (auto v = n.opt("systemTag"))
    (*data.dataStore)[notebook::kItemSystemTag] = emu::CardReaderPlatform::text(v->str(64));
  // The same order holds for the policy: its fields are written first, and it may be removed
  // afterwards.
  if (auto v = n.opt("policyFlags")) data.policy->flags = static_cast<uint16_t>(v->u64(0, 0xFFFF));
  if (auto v = n.opt("deviceBitSelect")) data.policy->deviceBitSelect = static_cast<uint8_t>(v->u64(0, 255));
  // Only false has an effect; true means the same as leaving the key out.
  if (auto v = n.opt("dataStore"); v && !v->boolean()) data.dataStore.reset();
  if (auto v = n.opt("policy"); v && !v->boolean()) data.policy.reset();
  if (auto v = n.opt("bootScript")) bootScript = v->boolean();
  // The IEEE-1394 (OHCI) function and the BAR enumeration gave it (2 KiB window).
  std::optional<uint64_t> ohciBase;
  // A PCI device has functions 0 to 7. Choosing one also sets the default base, so a base exists
  // exactly when a function was given.
  if (auto v = n.opt("ohciFunction")) {
    reader.ohciFunction = static_cast<uint8_t>(v->u64(0, 7));
    ohciBase = kDefaultOhciBase;
  }
  // Read before "ohciBase" because the width of the BAR decides the largest address accepted
  // there.
  if (auto v = n.opt("ohciBar64")) reader.ohciBar64 = v->boolean();
  if (auto v = n.opt("ohciBase")) {
    if (!reader.ohciFunction) v->fail("an OHCI base only with an ohciFunction");
    // The limit is the last 2 KiB window the BAR can address: for 32 bits, 0xFFFFF800 plus 0x800
    // is exactly 4 GiB. The remainder test then rejects an address such as 0xF0000400, which is
    // 0x400 past a boundary.
    ohciBase = v->u64(0, reader.ohciBar64 ? 0xFFFFFFFFFFFFF800ull : 0xFFFFF800ull);
    if (*ohciBase % emu::CardReader::kOhciWindowBytes) v->fail("a 2 KiB aligned address");
  }
  // Replaces the whole list with a single record of type 1. The size is not compared with the real
  // length of the system tag.
  if (auto v = n.opt("systemTagSize"))
    data.typedRecords = std::vector<std::pair<uint32_t, uint64_t>>{{1, v->u64(0, ~0ull)}};
  // The root bridge is added before the reader that sits behind it, and the BAR is assigned once
  // the reader exists. With "bootScript": false the platform gets no boot-script save from here,
  // which dumpBootScript tolerates and s3ResumeStep does not.
  return [reader, data, bootScript, ohciBase](emu::Platform &p) {
    p.add<emu::PciRootBridgeIo>();
    if (bootScript) p.add<emu::BootScriptSave>();
    auto &r = p.add<emu::CardReader>(reader);
    if (ohciBase) r.assignOhciBase(*ohciBase);
    p.add<emu::CardReaderPlatform>(data);
  };
}

}  // namespace

namespace {

// The buffer holds two digits and the terminator, which is enough for a byte: 0x0a gives "0a".
std::string hexByte(uint8_t b) {
  char s[3];
  std::snprintf(s, sizeof s, "%02x", b);
  return s;
}

// s3-boot-script.txt: the S3 resume script, one entry a line.
void dumpBootScript(emu::Platform &p, DumpFiles &d) {
  // Without a boot-script save no file is written. An empty script still yields a file, whose
  // heading states 0 entries.
  auto *script = p.find<emu::BootScriptSave>();
  if (!script) return;
  std::string text = "# S3 resume boot script: " + std::to_string(script->entries().size()) +
                     " entries, performed in this order on resume.\n"
                     "# Configuration addresses are bus:device.function and register; MEM_WRITE addresses are "
                     "physical.\n";
  size_t index = 0;
  for (auto &e : script->entries()) {
    char number[16];
    // The index is padded to four places, so the entries line up until it passes 9999.
    std::snprintf(number, sizeof number, "%4zu  ", index++);
    text += number + script->entryText(e) + "\n";
    // The line shortens long writes; the bytes follow in full.
    if (e.data.size() > 8) {
      text += "      data:";
      for (auto b : e.data) text += " " + hexByte(b);
      text += "\n";
    }
  }
  d.text("s3-boot-script.txt", text, "The S3 resume script, one entry a line.");
}

//   "s3Resume": {}
StepAction s3ResumeStep(const Node &n, StepInfo &step) {
  // The step takes no settings, so anything but an empty object is an error.
  if (!n.isObject()) n.fail("an object ({})");
  n.onlyKeys({});
  step.text = "S3 resume: the card reader loses its register state and the boot script is replayed";
  return [](BootContext &c) {
    // The boot-script save is required here, while the card reader further down is optional.
    auto &script = need<emu::BootScriptSave>(c.platform, "boot-script save");
    // An empty script is not an error: the note goes into the trace, and the reset and the replay
    // still take place.
    if (script.entries().empty())
      c.platform.trace().emit("scenario.note",
                              "the boot script is empty: nothing to replay (the card reader driver writes its "
                              "script when the S3Flush event group is signalled; signal it before s3Resume)",
                              {}, "scenario");
    // The reset has to come before the replay. The other way round, it would wipe the register
    // values the script had just restored.
    if (auto *reader = c.platform.find<emu::CardReader>()) reader->resetToPowerOn();
    script.replay();
  };
}

}  // namespace

// Brings the attach action, the s3Resume step and the script dump together under one key. The
// defaults in the settings text are written by hand, among them the OHCI base, and must follow the
// constants they describe. Designated initialisers have to keep the order in which ModelSpec
// declares its members.
ModelSpec cardReaderModel() {
  return {
      .key = "cardReader",
      .title = "card reader",
      .hardware =
          "the card-reader / 1394 controller (vendor 1217h) with `EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL`, "
          "`EFI_BOOT_SCRIPT_SAVE_PROTOCOL` and its platform data protocols (policy, data store, typed "
          "records, subsystem IDs)",
      .settingsDoc =
          "`bus`, `device`, `revision`; `enable` (data-store item 1553, default 1); `systemTag` (item "
          "9752, default \"4KQ2V1*\"); `policyFlags`, `deviceBitSelect`; `subsystemIds` `{\"vendor\", "
          "\"id\"}` (absent by default); `dataStore`, `policy`, `bootScript`: false to leave that "
          "protocol out; `systemTagSize`: the size the typed-record protocol reports for the system "
          "tag (type 1, default 8); `ohciFunction` (0-7): give the controller an IEEE 1394 (OHCI) "
          "function there (none by default), its BAR0 assigned `ohciBase` (2 KiB aligned, default "
          "0xF0000000), a 64-bit BAR when `ohciBar64`. Settings apply at boot only",
      .kinds =
          {
              {"bootscript.replay",
               {"address", "bus", "count", "data", "device", "function", "index", "mask", "opcode", "opcodeName",
                "register", "status", "table", "width", "widthName"},
               "an S3 boot-script entry performed on resume"},
              {"bootscript.write",
               {"address", "bus", "count", "data", "device", "function", "mask", "opcode", "opcodeName", "register",
                "status", "table", "width", "widthName"},
               "an S3 boot-script entry written"},
              {"cardreader.ohci-window",
               {"base", "mapped"},
               "the 1394 OHCI register window appeared, moved or went away"},
              {"oemdata.read-item",
               {"bytes", "id", "namespace", "sizeIn", "sizeOut", "status"},
               "the platform data store's ReadItem"},
              {"rootbridge.mem-read",
               {"address", "count", "status", "values", "width", "widthName"},
               "the root bridge's Mem.Read"},
              {"rootbridge.mem-write",
               {"address", "count", "status", "values", "width", "widthName"},
               "the root bridge's Mem.Write"},
              {"rootbridge.pci-read",
               {"address", "bus", "count", "device", "function", "register", "status", "values", "width", "widthName"},
               "the root bridge's Pci.Read"},
              {"rootbridge.pci-write",
               {"address", "bus", "count", "device", "function", "register", "status", "values", "width", "widthName"},
               "the root bridge's Pci.Write"},
          },
      .attachWith = cardReaderAttach,
      .steps = {{"s3Resume", s3ResumeStep}},
      .dump = dumpBootScript};
}

}  // namespace fwsim
