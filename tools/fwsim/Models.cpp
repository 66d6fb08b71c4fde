// The models a scenario configures under "platform.models", the notebook's
// default set, and the steps that drive them. Each model has an entry: how to
// attach it, and how to compile its settings (used at boot and by the
// "configure" step while a boot runs).
#include <algorithm>

#include "AcpiPm1.h"
#include "AcpiSupport.h"
#include "AsfController.h"
#include "BootScriptSave.h"
#include "CardReader.h"
#include "CardReaderPlatform.h"
#include "FirmwareVolume.h"
#include "KnownGuids.h"
#include "LegacyBios.h"
#include "LegacyRegion.h"
#include "NicController.h"
#include "PciIo.h"
#include "PciRootBridgeIo.h"
#include "PwrBtnControl.h"
#include "Runner.h"
#include "Smbios.h"
#include "SmmBase.h"
#include "SmmPowerButtonDispatch.h"
#include "SmbusHc.h"
#include "Status.h"
#include "StatusCode.h"
#include "Tcg.h"
#include "efi/protocol/AsfBoot.h"

namespace fwsim {

using nlohmann::json;

namespace {

// One row per model. Rows are registered in attach order, and the key is the name used both under
// "platform.models" and in the "configure" step.
struct ModelEntry {
  std::string key;
  // Null for the card reader, which registerModelCompilers attaches by another route.
  std::function<void(emu::Platform &)> attach;
  // Compiles settings into an action on an attached model; null when the
  // model takes no settings.
  std::function<PlatformAction(const Node &)> settings;
};

// The list is built on first use and shared by reference: registerEntries fills it, and
// registerModelCompilers and the "configure" step read it.
std::vector<ModelEntry> &entries() {
  static std::vector<ModelEntry> e;
  return e;
}

template <class M>
M &need(emu::Platform &p, const char *what) {
  // The model is looked up at the moment an action runs, because a scenario may have switched it
  // off. The error carries an empty path, as the JSON node is no longer at hand here.
  if (auto *m = p.find<M>()) return *m;
  throw ScenarioError("", std::string("this step needs the ") + what + " model, which the scenario switched off");
}

uint32_t u32(const Node &n) { return static_cast<uint32_t>(n.u64(0, 0xFFFFFFFF)); }

// ---- ASF controller
PlatformAction asfSettings(const Node &n) {
  n.onlyKeys({"bootOptions", "reply", "nackAll", "nack", "nackCommands", "clearFaults"});
  // The settings are parsed here and kept as small closures; the returned action looks the
  // controller up once and runs them in the order they were added. The other settings functions
  // with an acts list work the same way. A bad value therefore fails while the scenario is
  // compiled, before the action touches a model.
  std::vector<std::function<void(emu::AsfController &)>> acts;
  // A raw reply of up to 255 bytes, passed on as given. It is applied before "bootOptions", which
  // goes through the same call, so with both present the bootOptions reply is set second.
  if (auto r = n.opt("reply")) {
    auto bytes = r->bytes(255);
    acts.push_back([bytes](emu::AsfController &a) { a.replyToGetBootOptions(bytes); });
  }
  if (auto b = n.opt("bootOptions")) {
    if (b->isString() && b->str() == "none") {
      acts.push_back([](emu::AsfController &a) { a.replyToGetBootOptions(emu::AsfController::noBootOptions()); });
    } else {
      b->onlyKeys({"version", "specialCommand", "specialCommandParameter", "lockPowerButton", "forceProgressEvents",
                   "bootOptions", "oemParameters"});
      emu::AsfController::BootOptions o;
      if (auto v = b->opt("version")) o.version = static_cast<uint8_t>(v->u64(0, 255));
      if (auto v = b->opt("specialCommand")) o.specialCommand = static_cast<uint8_t>(v->u64(0, 255));
      if (auto v = b->opt("specialCommandParameter")) o.specialCommandParameter = static_cast<uint16_t>(v->u64(0, 0xFFFF));
      if (auto v = b->opt("bootOptions")) {
        auto x = v->bytes(2);
        // bytes(2) sets an upper limit, so a shorter value still has to be refused before x[1] is
        // read.
        if (x.size() != 2) v->fail("2 bytes");
        o.bootOptions[0] = x[0], o.bootOptions[1] = x[1];
      }
      if (auto v = b->opt("oemParameters")) {
        auto x = v->bytes(2);
        if (x.size() != 2) v->fail("2 bytes");
        o.oemParameters[0] = x[0], o.oemParameters[1] = x[1];
      }
      // These two flags are ORed in after the raw bytes, so they add to them: raw bytes 00 01 with
      // both flags true become 02 11. False leaves a bit set by the raw bytes as it is. Reading
      // the flags earlier would let the raw bytes overwrite them.
      if (auto v = b->opt("lockPowerButton"); v && v->boolean()) o.bootOptions[0] |= 0x02;
      if (auto v = b->opt("forceProgressEvents"); v && v->boolean()) o.bootOptions[1] |= 0x10;
      auto bytes = emu::AsfController::returnBootOptions(o);
      acts.push_back([bytes](emu::AsfController &a) { a.replyToGetBootOptions(bytes); });
    }
  }
  if (auto v = n.opt("nackAll")) {
    bool on = v->boolean();
    acts.push_back([on](emu::AsfController &a) { a.nackAll(on); });
  }
  if (auto v = n.opt("nack")) {
    std::vector<uint64_t> list;
    // Transaction numbers start at 1; 0 is refused.
    for (auto &i : v->items(10000)) list.push_back(i.u64(1, UINT32_MAX));
    acts.push_back([list](emu::AsfController &a) {
      for (auto x : list) a.nackTransaction(x);
    });
  }
  if (auto v = n.opt("nackCommands")) {
    std::vector<uint8_t> list;
    for (auto &i : v->items(256)) list.push_back(static_cast<uint8_t>(i.u64(0, 255)));
    acts.push_back([list](emu::AsfController &a) {
      for (auto x : list) a.nackCommand(x);
    });
  }
  if (auto v = n.opt("clearFaults"); v && v->boolean())
    acts.push_back([](emu::AsfController &a) { a.clearFaults(); });
  return [acts](emu::Platform &p) {
    auto &a = need<emu::AsfController>(p, "ASF controller");
    for (auto &f : acts) f(a);
  };
}

// ---- ACPI PM1
PlatformAction pm1Settings(const Node &n) {
  n.onlyKeys({"status", "enable"});
  // The optional keeps a missing key apart from 0: "status": 0 calls setStatus(0), while leaving
  // the key out makes no call.
  std::optional<uint16_t> sts, en;
  if (auto v = n.opt("status")) sts = static_cast<uint16_t>(v->u64(0, 0xFFFF));
  if (auto v = n.opt("enable")) en = static_cast<uint16_t>(v->u64(0, 0xFFFF));
  return [=](emu::Platform &p) {
    auto &m = need<emu::AcpiPm1>(p, "ACPI PM1");
    if (sts) m.setStatus(*sts);
    if (en) m.setEnable(*en);
  };
}

// ---- network controller
PlatformAction nicSettings(const Node &n) {
  n.onlyKeys({"secondaryBus", "lockGrantAfter", "lockExtraBits", "commandLatency", "nvram", "nvramDwords"});
  std::vector<std::function<void(emu::NicController &)>> acts;
  if (auto v = n.opt("secondaryBus")) {
    auto b = static_cast<uint8_t>(v->u64(1, 255));
    acts.push_back([b](emu::NicController &m) { m.setSecondaryBus(b); });
  }
  if (auto v = n.opt("lockGrantAfter")) {
    if (v->isString() && v->str() == "never") acts.push_back([](emu::NicController &m) { m.setLockNeverGranted(); });
    else {
      auto k = static_cast<uint32_t>(v->u64(1, 1000000));
      acts.push_back([k](emu::NicController &m) { m.setLockGrantAfter(k); });
    }
  }
  if (auto v = n.opt("lockExtraBits")) {
    auto bits = u32(*v);
    acts.push_back([bits](emu::NicController &m) { m.setLockGrantExtraBits(bits); });
  }
  if (auto v = n.opt("commandLatency")) {
    // Here 0 is accepted, unlike in "lockGrantAfter", and "never" becomes the kNever value in the
    // same variable, so one closure serves both.
    uint32_t k = v->isString() && v->str() == "never" ? emu::NicController::kNever
                                                      : static_cast<uint32_t>(v->u64(0, 1000000));
    acts.push_back([k](emu::NicController &m) { m.setCommandLatency(k); });
  }
  if (auto v = n.opt("nvram")) {
    // An image shorter than the NVRAM fills only its start.
    auto bytes = v->bytes(emu::NicController::kNvramSize);
    // Applied only to a blank NVRAM: what a previous boot wrote persists.
    acts.push_back([bytes](emu::NicController &m) {
      auto &nv = m.nvram();
      // Blank means that each byte is 0 or FF, in any mix. One other byte is enough to skip the
      // whole image, so the image is not laid over saved contents.
      if (std::all_of(nv.begin(), nv.end(), [](uint8_t b) { return b == 0 || b == 0xFF; }))
        std::copy(bytes.begin(), bytes.end(), nv.begin());
    });
  }
  // These words are written after the image and without the blank test, so they override it and
  // are set again each time the action runs.
  if (auto v = n.opt("nvramDwords")) {
    std::vector<std::pair<uint32_t, uint32_t>> dw;
    for (auto &k : v->keys()) {
      json keyText = k;
      Node key(keyText, v->path() + "[\"" + k + "\"]");
      // The key is the byte offset. The limit of size minus 4 keeps the last byte of the word
      // inside the NVRAM.
      dw.push_back({static_cast<uint32_t>(key.u64(0, emu::NicController::kNvramSize - 4)), u32(v->at(k))});
    }
    acts.push_back([dw](emu::NicController &m) {
      for (auto [a, x] : dw) m.setNvramDword(a, x);
    });
  }
  return [acts](emu::Platform &p) {
    auto &m = need<emu::NicController>(p, "network controller");
    for (auto &f : acts) f(m);
  };
}

// ---- CSM (legacy BIOS)
uint16_t bbsDeviceType(const Node &n) {
  // A known name maps to its BBS constant. A string starting with 0x goes on to the number parser;
  // another string is refused with the list of names.
  if (n.isString()) {
    auto s = n.str(32);
    if (s == "floppy") return BBS_FLOPPY;
    if (s == "harddisk") return BBS_HARDDISK;
    if (s == "cdrom") return BBS_CDROM;
    if (s == "pcmcia") return BBS_PCMCIA;
    if (s == "usb") return BBS_USB;
    if (s == "network") return BBS_EMBED_NETWORK;
    if (s == "bev") return BBS_BEV_DEVICE;
    if (s.rfind("0x", 0) != 0) n.fail("a BBS device type (floppy, harddisk, cdrom, pcmcia, usb, network, bev) or a number");
  }
  return static_cast<uint16_t>(n.u64(0, 0xFFFF));
}

PlatformAction csmSettings(const Node &n) {
  n.onlyKeys({"bbs", "legacyBootStatus", "getBbsInfoStatus", "compatibility16Table", "farCallPublishes"});
  std::vector<std::function<void(emu::LegacyBios &)>> acts;
  if (auto v = n.opt("compatibility16Table")) {
    v->onlyKeys({"address", "validChecksum", "tableLength"});
    auto address = static_cast<uint32_t>(v->at("address").u64(0xE0000, 0xFFFF0));
    // The range check lets unaligned addresses through: E0008h leaves a remainder of 8 and is
    // refused here.
    if (address % 16) v->at("address").fail("a 16-byte aligned address in 0xE0000..0xFFFF0");
    // A missing "validChecksum" counts as true, so a broken checksum has to be asked for with
    // false.
    bool valid = !v->opt("validChecksum") || v->at("validChecksum").boolean();
    auto length = v->opt("tableLength") ? static_cast<uint8_t>(v->at("tableLength").u64(0, 255))
                                        : static_cast<uint8_t>(sizeof(EFI_COMPATIBILITY16_TABLE));
    acts.push_back([=](emu::LegacyBios &m) { m.placeCompatibility16Table(address, valid, length); });
  }
  if (auto v = n.opt("farCallPublishes")) {
    std::vector<std::pair<uint16_t, uint16_t>> words;
    // items(3) caps the list, and the next line refuses a shorter one, so items[i] is valid for i
    // up to 2.
    auto items = v->items(3);
    if (items.size() != 3) v->fail("three words: Published0, Published1, Published2");
    // Pairs of byte offset and word: the three values go to offsets 10, 12 and 14, the places
    // defaultCsm fills through kTcg16Published0.
    for (size_t i = 0; i < 3; ++i) words.push_back({static_cast<uint16_t>(10 + 2 * i), static_cast<uint16_t>(items[i].u64(0, 0xFFFF))});
    acts.push_back([words](emu::LegacyBios &m) { m.setFarCallRoutine(emu::LegacyBios::writeWordsRoutine(words)); });
  }
  if (auto v = n.opt("bbs")) {
    std::vector<BBS_TABLE> table;
    for (auto &e : v->items(256)) {
      e.onlyKeys({"deviceType", "priority", "statusFlags", "bus", "device", "function"});
      // Zero-initialised, so flags, bus, device and function are 0 unless given.
      BBS_TABLE t{};
      // Without a priority the entry is marked unprioritized instead of getting 0, which would put
      // it first in the boot order.
      t.BootPriority = e.opt("priority") ? static_cast<uint16_t>(e.at("priority").u64(0, 0xFFFF)) : BBS_UNPRIORITIZED_ENTRY;
      t.DeviceType = bbsDeviceType(e.at("deviceType"));
      if (auto f = e.opt("statusFlags")) t.StatusFlags = static_cast<uint16_t>(f->u64(0, 0xFFFF));
      if (auto f = e.opt("bus")) t.Bus = u32(*f);
      if (auto f = e.opt("device")) t.Device = u32(*f);
      if (auto f = e.opt("function")) t.Function = u32(*f);
      table.push_back(t);
    }
    acts.push_back([table](emu::LegacyBios &m) { m.setBbsTable(table); });
  }
  if (auto v = n.opt("legacyBootStatus")) {
    auto s = parseStatus(*v);
    acts.push_back([s](emu::LegacyBios &m) { m.setLegacyBootStatus(s); });
  }
  if (auto v = n.opt("getBbsInfoStatus")) {
    auto s = parseStatus(*v);
    acts.push_back([s](emu::LegacyBios &m) { m.setGetBbsInfoStatus(s); });
  }
  return [acts](emu::Platform &p) {
    auto &m = need<emu::LegacyBios>(p, "CSM");
    for (auto &f : acts) f(m);
  };
}

// Header words of the TCG images (byte offsets the 16-bit image and the
// resident image carry; the driver's TcgImageHeaders.h has the layouts).
constexpr size_t kTcg16ResidentEntrySlot = 8, kTcg16Published0 = 10, kTcg16InitOffset = 16;
constexpr size_t kTcgResidentEntryOffset = 4;
// Segment F000 shifted by four bits plus offset E000: F0000h + E000h = FE000h. It is a multiple of
// 16 inside the range csmSettings accepts.
constexpr uint32_t kCompat16TableAddress = 0xFE000;  // F000:E000

// A notebook's CSM: a hard disk, a DVD drive and PXE in its BBS table, the
// Compatibility16 table at F000:E000, and a 16-bit TCG initialisation routine
// that publishes its three service words.
void defaultCsm(emu::LegacyBios &m) {
  m.addBbsEntry(BBS_HARDDISK, 0);
  m.addBbsEntry(BBS_CDROM, 1);
  m.addBbsEntry(BBS_EMBED_NETWORK, 2);
  // The floppy entry is in the table but marked to be ignored, so code walking the table meets an
  // entry it must skip.
  m.addBbsEntry(BBS_FLOPPY, BBS_IGNORE_ENTRY);
  m.placeCompatibility16Table(kCompat16TableAddress);
  m.setFarCallRoutine(emu::LegacyBios::writeWordsRoutine(
      {{kTcg16Published0, 0x0B01}, {kTcg16Published0 + 2, 0x0B02}, {kTcg16Published0 + 4, 0x0B03}}));
}

// Byte i is seed + 7 * i, cut to eight bits: seed 31h gives 31h, 38h, 3Fh. The content depends on
// size and seed alone, so each boot gets the same images.
std::vector<uint8_t> patterned(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

template <class T>
void putLe(std::vector<uint8_t> &b, size_t at, T v) {
  // Writes the low byte first: the 16-bit value 30h at offset 8 stores 30h there and 00h at 9. The
  // caller must make sure that at + sizeof(T) is within b, as nothing here grows or checks it.
  for (size_t i = 0; i < sizeof(T); ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr EFI_GUID kTcg16File = {0x142204E2, 0xC7B1, 0x4AF9, {0xA7, 0x29, 0x92, 0x37, 0x58, 0xD9, 0x6D, 0x03}};
constexpr EFI_GUID kTcgResidentFile = {0x0AA31BC6, 0x3379, 0x41E8, {0x82, 0x5A, 0x53, 0xF8, 0x2C, 0xC0, 0xF2, 0x54}};
constexpr EFI_GUID kTcgAuxiliaryFile = {0x7D113AA9, 0x6280, 0x48C6, {0xBA, 0xCE, 0xDF, 0xE7, 0x66, 0x8E, 0x83, 0x07}};

// The firmware volume's three TCG images: small stand-ins with valid headers
// (entry slot, initialisation offset and resident entry inside each image).
void defaultTcgFiles(emu::FirmwareVolume &fv) {
  // The header words are written over the pattern, so the fill must come first. Both offsets, 30h
  // and 40h, lie inside the 60h bytes of this image, as 50h does in the 80h bytes of the resident
  // one.
  auto legacy16 = patterned(0x60, 0x31);
  putLe<uint16_t>(legacy16, kTcg16ResidentEntrySlot, 0x30);
  putLe<uint16_t>(legacy16, kTcg16InitOffset, 0x40);
  auto resident = patterned(0x80, 0x52);
  putLe<uint32_t>(resident, kTcgResidentEntryOffset, 0x50);
  fv.addRawFile(kTcg16File, legacy16);
  fv.addRawFile(kTcgResidentFile, resident);
  fv.addRawFile(kTcgAuxiliaryFile, patterned(0x30, 0x73));
}

PlatformAction fvSettings(const Node &n) {
  n.onlyKeys({"files", "remove", "readSectionStatus"});
  std::vector<std::function<void(emu::FirmwareVolume &)>> acts;
  if (auto v = n.opt("files")) {
    for (auto &f : v->items(64)) {
      f.onlyKeys({"guid", "data"});
      auto guid = readGuid(f.at("guid"));
      auto data = f.at("data").bytes(1u << 20);
      acts.push_back([guid, data](emu::FirmwareVolume &fv) { fv.addRawFile(guid, data); });
    }
  }
  // Removals run after additions, so a GUID named in both lists is added and then removed. The
  // default images can be removed too, because attaching has added them before the settings run.
  if (auto v = n.opt("remove")) {
    for (auto &f : v->items(64)) {
      auto guid = readGuid(f);
      acts.push_back([guid](emu::FirmwareVolume &fv) { fv.removeFile(guid); });
    }
  }
  if (auto v = n.opt("readSectionStatus")) {
    auto st = parseStatus(*v);
    acts.push_back([st](emu::FirmwareVolume &fv) { fv.setReadSectionStatus(st); });
  }
  return [acts](emu::Platform &p) {
    auto &m = need<emu::FirmwareVolume>(p, "firmware volume");
    for (auto &f : acts) f(m);
  };
}

PlatformAction tcgSettings(const Node &n) {
  n.onlyKeys({"logAreaStart", "logAreaLength", "lastEntry", "statusCheckStatus", "logEventStatus", "tcpaTable",
              "instanceValue"});
  std::vector<std::function<void(emu::Tcg &)>> acts;
  // Either key sets both halves, and the missing half takes the attach default, not the current
  // value: a length of 2000h alone gives setLogArea(7F0A0000h, 2000h), even if an earlier
  // "configure" step had moved the area.
  if (n.opt("logAreaStart") || n.opt("logAreaLength")) {
    auto lasa = n.opt("logAreaStart") ? n.at("logAreaStart").u64(0, 0xFFFFFFFF) : 0x7F0A0000;
    auto laml = n.opt("logAreaLength") ? u32(n.at("logAreaLength")) : 0x10000;
    acts.push_back([=](emu::Tcg &m) { m.setLogArea(lasa, laml); });
  }
  if (auto v = n.opt("lastEntry")) {
    auto a = v->u64(0, 0xFFFFFFFF);
    acts.push_back([a](emu::Tcg &m) { m.setLastEntry(a); });
  }
  if (auto v = n.opt("statusCheckStatus")) {
    auto st = parseStatus(*v);
    acts.push_back([st](emu::Tcg &m) { m.setStatusCheckStatus(st); });
  }
  if (auto v = n.opt("logEventStatus")) {
    auto st = parseStatus(*v);
    acts.push_back([st](emu::Tcg &m) { m.setLogEventStatus(st); });
  }
  if (auto v = n.opt("tcpaTable")) {
    bool on = v->boolean();
    acts.push_back([on](emu::Tcg &m) { m.setTcpaTablePresent(on); });
  }
  if (auto v = n.opt("instanceValue")) {
    auto x = u32(*v);
    acts.push_back([x](emu::Tcg &m) { m.setInstanceValue(x); });
  }
  return [acts](emu::Platform &p) {
    auto &m = need<emu::Tcg>(p, "TCG");
    for (auto &f : acts) f(m);
  };
}

PlatformAction legacyRegionSettings(const Node &n) {
  n.onlyKeys({"lockStatus", "unlockStatus"});
  std::vector<std::function<void(emu::LegacyRegion &)>> acts;
  if (auto v = n.opt("lockStatus")) {
    auto st = parseStatus(*v);
    acts.push_back([st](emu::LegacyRegion &m) { m.failLock(st); });
  }
  if (auto v = n.opt("unlockStatus")) {
    auto st = parseStatus(*v);
    acts.push_back([st](emu::LegacyRegion &m) { m.failUnLock(st); });
  }
  return [acts](emu::Platform &p) {
    auto &m = need<emu::LegacyRegion>(p, "legacy region");
    for (auto &f : acts) f(m);
  };
}

// ---- card reader and its platform data
constexpr uint32_t kItemEnable = 1553, kItemSystemTag = 9752;

// The card reader is attached with its settings (its functions' place on the
// bus is fixed at attach time); the data protocols follow.
std::function<void(emu::Platform &)> cardReaderAttach(const Node &n) {
  n.onlyKeys({"bus", "device", "revision", "subsystemIds", "enable", "systemTag", "policyFlags", "deviceBitSelect",
              "dataStore", "policy", "bootScript"});
  // The two configurations start from their defaults, the scenario's keys change them, and the
  // attach action captures the result. They cannot be changed later through "configure", as the
  // card reader's entry has no settings function.
  emu::CardReaderConfig reader;
  emu::CardReaderPlatformConfig data;
  data.dataStore = std::map<uint32_t, std::vector<uint8_t>>{{kItemEnable, {0x01}},
                                                             {kItemSystemTag, emu::CardReaderPlatform::text("4KQ2V1*")}};
  data.typedRecords = std::vector<std::pair<uint32_t, uint64_t>>{{1, 8}};
  bool bootScript = true;
  if (auto v = n.opt("bus")) reader.bus = static_cast<uint8_t>(v->u64(0, 255));
  if (auto v = n.opt("device")) reader.device = static_cast<uint8_t>(v->u64(0, 31));
  if (auto v = n.opt("revision")) reader.revision = static_cast<uint8_t>(v->u64(0, 255));
  if (auto v = n.opt("subsystemIds")) {
    v->onlyKeys({"vendor", "id"});
    data.subsystemIds = emu::SubsystemIdConfig{static_cast<uint16_t>(v->at("vendor").u64(0, 0xFFFF)),
                                               static_cast<uint16_t>(v->at("id").u64(0, 0xFFFF))};
  }
  if (auto v = n.opt("enable")) (*data.dataStore)[kItemEnable] = {static_cast<uint8_t>(v->u64(0, 255))};
  if (auto v = n.opt("systemTag")) (*data.dataStore)[kItemSystemTag] = emu::CardReaderPlatform::text(v->str(64));
  if (auto v = n.opt("policyFlags")) data.policy->flags = static_cast<uint16_t>(v->u64(0, 0xFFFF));
  if (auto v = n.opt("deviceBitSelect")) data.policy->deviceBitSelect = static_cast<uint8_t>(v->u64(0, 255));
  // The resets come after the edits of single values, which go through data.dataStore and
  // data.policy and need them to be set. With "dataStore": false the "enable" and "systemTag"
  // values are therefore dropped with the store; true changes nothing.
  if (auto v = n.opt("dataStore"); v && !v->boolean()) data.dataStore.reset();
  if (auto v = n.opt("policy"); v && !v->boolean()) data.policy.reset();
  if (auto v = n.opt("bootScript")) bootScript = v->boolean();
  return [reader, data, bootScript](emu::Platform &p) {
    p.add<emu::PciRootBridgeIo>();
    // Without this model the "s3Resume" step throws, since it looks up BootScriptSave through
    // need.
    if (bootScript) p.add<emu::BootScriptSave>();
    p.add<emu::CardReader>(reader);
    p.add<emu::CardReaderPlatform>(data);
  };
}

// Splits a status setting in two: the status is parsed now, and f gets the platform and the parsed
// value when the action runs.
PlatformAction statusSetting(const Node &n, std::function<void(emu::Platform &, EFI_STATUS)> f) {
  auto s = parseStatus(n);
  return [f, s](emu::Platform &p) { f(p, s); };
}

void registerEntries() {
  // The order of these rows is the attach order, since addDefaultMachine walks the compilers
  // registered from them. The SMBus row must therefore stand before the ASF controller's.
  auto &e = entries();
  e.push_back({"smbus", [](emu::Platform &p) { p.add<emu::SmbusHc>(); }, nullptr});
  e.push_back({"asf",
               [](emu::Platform &p) {
                 auto *bus = p.find<emu::SmbusHc>();
                 // The controller is built on the bus object, so the bus has to be attached
                 // already. Switching "smbus" off and leaving "asf" on ends here, when the machine
                 // is built, not during compiling.
                 if (!bus) throw ScenarioError("$.platform.models.asf", "the ASF controller needs the SMBus (\"smbus\")");
                 p.add<emu::AsfController>(*bus);
               },
               asfSettings});
  e.push_back({"statusCode", [](emu::Platform &p) { p.add<emu::StatusCode>(); }, nullptr});
  e.push_back({"pm1", [](emu::Platform &p) { p.add<emu::AcpiPm1>(); }, pm1Settings});
  e.push_back({"acpiSupport", [](emu::Platform &p) { p.add<emu::AcpiSupport>(); },
               [](const Node &n) {
                 n.onlyKeys({"setAcpiTableStatus"});
                 if (auto v = n.opt("setAcpiTableStatus"))
                   return statusSetting(*v, [](emu::Platform &p, EFI_STATUS s) {
                     need<emu::AcpiSupport>(p, "ACPI support").setSetAcpiTableStatus(s);
                   });
                 // An object without the key still needs an action, so an empty one is returned.
                 // Naming PlatformAction gives both return statements the same type, which the
                 // lambda needs to deduce its result.
                 return PlatformAction([](emu::Platform &) {});
               }});
  e.push_back({"smbios", [](emu::Platform &p) { p.add<emu::Smbios>(); }, nullptr});
  e.push_back({"pwrBtnControl", [](emu::Platform &p) { p.add<emu::PwrBtnControl>(); }, nullptr});
  e.push_back({"nic", [](emu::Platform &p) { p.add<emu::NicController>(); }, nicSettings});
  // The default tables go in as part of attaching, so csmSettings, run afterwards, changes a
  // complete CSM.
  e.push_back({"csm", [](emu::Platform &p) { defaultCsm(p.add<emu::LegacyBios>()); }, csmSettings});
  e.push_back({"legacyRegion", [](emu::Platform &p) { p.add<emu::LegacyRegion>(); }, legacyRegionSettings});
  e.push_back({"firmwareVolume", [](emu::Platform &p) { defaultTcgFiles(p.add<emu::FirmwareVolume>()); }, fvSettings});
  e.push_back({"tcg",
               [](emu::Platform &p) {
                 auto &t = p.add<emu::Tcg>();
                 // The last entry lies 400h bytes into the 10000h-byte area. tcgSettings repeats
                 // this start and length as its defaults, so change them together.
                 t.setLogArea(0x7F0A0000, 0x10000);
                 t.setLastEntry(0x7F0A0400);
               },
               tcgSettings});
  e.push_back({"smmBase", [](emu::Platform &p) { p.add<emu::SmmBase>(); },
               [](const Node &n) {
                 n.onlyKeys({"registerStatus", "inSmmStatus", "getSmstLocationStatus"});
                 std::vector<std::function<void(emu::SmmBase &)>> acts;
                 if (auto v = n.opt("registerStatus")) {
                   auto st = parseStatus(*v);
                   acts.push_back([st](emu::SmmBase &m) { m.failRegister(st); });
                 }
                 if (auto v = n.opt("inSmmStatus")) {
                   auto st = parseStatus(*v);
                   acts.push_back([st](emu::SmmBase &m) { m.failInSmm(st); });
                 }
                 if (auto v = n.opt("getSmstLocationStatus")) {
                   auto st = parseStatus(*v);
                   acts.push_back([st](emu::SmmBase &m) { m.failGetSmstLocation(st); });
                 }
                 return PlatformAction([acts](emu::Platform &p) {
                   auto &m = need<emu::SmmBase>(p, "SMM base");
                   for (auto &f : acts) f(m);
                 });
               }});
  e.push_back({"smmPowerButton", [](emu::Platform &p) { p.add<emu::SmmPowerButtonDispatch>(); }, nullptr});
  // Attached through cardReaderAttach (settings fix the hardware); see registerModelCompilers.
  e.push_back({"cardReader", nullptr, nullptr});
  // Last: every PCI function attached so far gets its PCI I/O handle.
  e.push_back({"pciIo", [](emu::Platform &p) { p.add<emu::PciIo>().publishAll(); }, nullptr});
}

// ---- steps driving the models
void registerSteps() {
  // Each compiler checks its JSON, writes the text that describes the step, and returns the action
  // to run when the step is reached. Models are looked up inside that action, so a step for a
  // switched-off model compiles and throws only when run.
  auto &s = stepCompilers();
  s["statusCode"] = [](const Node &n, std::string &text) -> StepAction {
    n.onlyKeys({"type", "value", "tpl"});
    uint32_t type = 0;
    auto t = n.at("type");
    // The words stand for fixed types; "error" combines the error class with major severity.
    // Another string goes to u32, as a number does.
    if (t.isString() && t.str() == "progress") type = EFI_PROGRESS_CODE;
    else if (t.isString() && t.str() == "error") type = EFI_ERROR_CODE | EFI_ERROR_MAJOR;
    else type = u32(t);
    uint32_t value = u32(n.at("value"));
    EFI_TPL tpl = n.opt("tpl") ? static_cast<EFI_TPL>(n.at("tpl").u64(TPL_APPLICATION, TPL_HIGH_LEVEL)) : TPL_APPLICATION;
    char buf[96];
    snprintf(buf, sizeof buf, "report status code type %08Xh value %08Xh at TPL %u", type, value, unsigned(tpl));
    text = buf;
    return [=](BootContext &c) { need<emu::StatusCode>(c.platform, "status-code").report(type, value, tpl); };
  };
  s["hostNotify"] = [](const Node &n, std::string &text) -> StepAction {
    n.onlyKeys({"address", "data"});
    // Without fields the notify carries the ASF controller's own address and its ready data. A
    // given address has to fit in seven bits, as SMBus addresses do.
    uint8_t address = n.opt("address") ? static_cast<uint8_t>(n.at("address").u64(0, 0x7F)) : emu::AsfController::kAddress;
    uint16_t data = n.opt("data") ? static_cast<uint16_t>(n.at("data").u64(0, 0xFFFF)) : emu::AsfController::kReadyNotifyData;
    char buf[80];
    snprintf(buf, sizeof buf, "SMBus Host Notify from %02Xh, data %04Xh", address, data);
    text = buf;
    return [=](BootContext &c) { need<emu::SmbusHc>(c.platform, "SMBus").hostNotify(address, data); };
  };
  s["s3Resume"] = [](const Node &n, std::string &text) -> StepAction {
    if (!n.isObject()) n.fail("an object ({})");
    n.onlyKeys({});
    text = "S3 resume: the card reader loses its register state and the boot script is replayed";
    return [](BootContext &c) {
      // Looked up before the reset, so that a missing boot script model stops the step with the
      // reader untouched. The replay has to follow the reset, or the reset would wipe what the
      // replay restored. The reader itself is optional.
      auto &script = need<emu::BootScriptSave>(c.platform, "boot-script save");
      if (auto *reader = c.platform.find<emu::CardReader>()) reader->resetToPowerOn();
      script.replay();
    };
  };
  s["configure"] = [](const Node &n, std::string &text) -> StepAction {
    std::vector<PlatformAction> acts;
    text = "reconfigure";
    for (auto &key : n.keys()) {
      auto it = std::find_if(entries().begin(), entries().end(), [&](auto &e) { return e.key == key; });
      // Refuses both unknown keys and models without a settings function, such as "smbus" and
      // "cardReader".
      if (it == entries().end() || !it->settings)
        throw ScenarioError(n.path() + "." + key, "not a model with settings");
      // The same settings function serves at boot. Here no attach action precedes it, so the model
      // must already be attached, or need throws when the step runs.
      acts.push_back(it->settings(n.at(key)));
      text += " " + key;
    }
    return [acts](BootContext &c) {
      for (auto &a : acts) a(c.platform);
    };
  };
  s["call"] = [](const Node &n, std::string &text) -> StepAction {
    auto member = n.str(64);
    if (member == "BootFromOptions") {
      text = "call ASF_BOOT_PROTOCOL.BootFromOptions";
      return [](BootContext &c) {
        // The protocol is looked up when the step runs, since what is installed depends on the
        // boot so far. When it is missing, the step leaves a note in the trace and returns without
        // an error.
        auto *proto = static_cast<ASF_BOOT_PROTOCOL *>(c.platform.locateProtocol(gAsfBootProtocolGuid));
        if (!proto) {
          c.platform.trace().emit("scenario.note", "ASF_BOOT_PROTOCOL is not installed: nothing to call", {}, "scenario");
          return;
        }
        // The scope object has to live until after the call, so it needs a name; a temporary would
        // end on this line.
        emu::Platform::CallerScope scope(c.platform, std::string("scenario"));
        proto->BootFromOptions(proto);
      };
    }
    if (member == "GetBootOptions") {
      text = "call ASF_BOOT_PROTOCOL.GetBootOptions";
      return [](BootContext &c) {
        auto *proto = static_cast<ASF_BOOT_PROTOCOL *>(c.platform.locateProtocol(gAsfBootProtocolGuid));
        if (!proto) {
          c.platform.trace().emit("scenario.note", "ASF_BOOT_PROTOCOL is not installed: nothing to call", {}, "scenario");
          return;
        }
        // GetBootOptions gets a zeroed local buffer, whose contents are dropped when the step
        // ends.
        uint8_t options[ASF_BOOT_OPTIONS_SIZE] = {};
        emu::Platform::CallerScope scope(c.platform, std::string("scenario"));
        proto->GetBootOptions(proto, options);
      };
    }
    // Reached for another member name. The lambda must return a StepAction, so this relies on fail
    // throwing.
    n.fail("a produced protocol member: BootFromOptions or GetBootOptions");
  };
}

}  // namespace

void endOfBootChecks(emu::Platform &platform) {
  // A boot with the legacy region switched off has nothing to check here.
  if (auto *region = platform.find<emu::LegacyRegion>()) region->check();
}

void addDefaultMachine(std::vector<PlatformAction> &machine, const Node *models) {
  // Walks the compilers in registration order, so the order of keys in the JSON does not matter.
  // models may be null, and a model it does not name is compiled as true.
  for (auto &[key, compile] : machineCompilers()) {
    if (models && models->has(key)) {
      compile(models->at(key), machine);
    } else {
      json defaults = true;
      compile(Node(defaults, "$.platform.models." + key), machine);
    }
  }
}

void registerModelCompilers() {
  static bool done = false;
  // A second call would append the entries and compilers again, and the models would then be
  // attached twice.
  if (done) return;
  done = true;
  emu::registerKnownGuidNames();
  registerEntries();
  registerSteps();
  for (auto &e : entries()) {
    // e is captured by copy, so the compiler does not depend on the list staying in place.
    machineCompilers().push_back({e.key, [e](const Node &n, std::vector<PlatformAction> &machine) {
                                    // false: the model is absent; true: present with its defaults;
                                    // an object: present with these settings.
                                    if (e.key == "cardReader") {
                                      if (n.raw().is_boolean() && !n.boolean()) return;
                                      // The card reader has no separate attach action: true
                                      // becomes an empty object, and cardReaderAttach makes one
                                      // action from the defaults.
                                      json empty = json::object();
                                      machine.push_back(cardReaderAttach(n.raw().is_boolean() ? Node(empty, n.path()) : n));
                                      return;
                                    }
                                    if (n.raw().is_boolean()) {
                                      if (n.boolean()) machine.push_back(e.attach);
                                      return;
                                    }
                                    if (!n.isObject()) n.fail("true, false or an object of settings");
                                    // Attach comes first: the settings action finds the model
                                    // through need and would throw without it.
                                    machine.push_back(e.attach);
                                    if (e.settings) machine.push_back(e.settings(n));
                                    else n.onlyKeys({});
                                  }});
  }
}

}  // namespace fwsim
