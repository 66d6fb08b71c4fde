/*
 * Builds the emulated board, runs the driver image on it and turns what happened into strings the
 * tests can compare. arrange adds the device models and dispatches the image, and boot goes on to
 * connect the handles and signal the flush group. The query helpers then read the platform's trace
 * or the boot script, so they report only what has happened up to the call. Register writes and
 * script entries share one set of describe functions, which makes their text comparable.
 */
#include "CardBridgeFixture.h"

#include "emu/Text.h"

namespace {
// Kept at file level because the stub below is a plain function pointer in the boot services table
// and gets no fixture pointer.
EFI_STATUS gFailStatus = EFI_SUCCESS;

// Ignores its arguments and leaves the caller's event untouched.
EFI_STATUS EFIAPI FailingCreateEventEx(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, CONST VOID *, CONST EFI_GUID *, EFI_EVENT *) {
  return gFailStatus;
}

std::string addressText(uint64_t address) { return emu::rootBridgeAddressText(address); }
}  // namespace

// Lowest byte first: le(0x043214C7, 4) covers the bytes C7, 14, 32, 04.
std::string le(uint64_t v, unsigned bytes) {
  std::vector<uint8_t> b;
  for (unsigned i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return emu::hexBytes(b);
}

std::string describeCfg(uint64_t address, const char *width, const std::string &bytes) {
  return "CFG " + addressText(address) + " " + width + " = " + bytes;
}

std::string describeRmw(uint64_t address, const char *width, const std::string &andBytes, const std::string &orBytes) {
  return "RMW " + addressText(address) + " " + width + " and " + andBytes + " or " + orBytes;
}

std::string describeMem(uint64_t address, const char *width, const std::string &bytes) {
  return "MEM " + emu::hex(address, 8) + " " + width + " = " + bytes;
}

std::string describeEntry(const emu::BootScriptEntry &e) {
  std::string width = emu::rootBridgeWidthName(e.width);
  switch (e.opcode) {
    case EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE: return describeCfg(e.address, width.c_str(), emu::hexBytes(e.data));
    case EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE: return describeMem(e.address, width.c_str(), emu::hexBytes(e.data));
    // Any other opcode is read as a read-modify-write, with the mask as the AND part and the data
    // as the OR part.
    default: return describeRmw(e.address, width.c_str(), emu::hexBytes(e.mask), emu::hexBytes(e.data));
  }
}

// The platform belongs to the base class and still exists here, so the table can be repaired.
CardBridgeTest::~CardBridgeTest() { restoreCreateEventEx(); }

void CardBridgeTest::arrange(const CardBridgeBoard &board) {
  if (board.rootBridge) {
    rootBridge = &platform.add<emu::PciRootBridgeIo>(emu::PciRootBridgeIoConfig{.segment = board.rootBridgeSegment});
  }
  if (board.bootScript) script = &platform.add<emu::BootScriptSave>();
  reader = &platform.add<emu::CardReader>(board.reader);
  if (board.ohciBase) reader->assignOhciBase(*board.ohciBase);
  emu::CardReaderPlatformConfig dataConfig = board.data;
  // Overrides item 1553 in the copy only; without a data store, or with enable unset, the store
  // stays as the board gave it.
  if (dataConfig.dataStore && board.enable) (*dataConfig.dataStore)[kItemEnable] = {*board.enable};
  data = &platform.add<emu::CardReaderPlatform>(dataConfig);
  pciIo = &platform.add<emu::PciIo>();
  pciIo->publishAll(board.pciSegment);
  ASSERT_EQ(platform.dispatch(board.image, &image), EFI_SUCCESS);
}

void CardBridgeTest::flush() { platform.signalGroup(gS3FlushEventGroupGuid); }

void CardBridgeTest::boot(const CardBridgeBoard &board) {
  arrange(board);
  connectAll();
  // Has to follow connecting: the driver creates its event for this group in Start.
  flush();
}

std::optional<std::string> CardBridgeTest::startStatus(EFI_HANDLE c) const {
  std::optional<std::string> s;
  // Later records overwrite earlier ones, so a restarted controller reports its newest status; one
  // never started gives nullopt.
  for (auto *r : platform.trace().ofKind("driver.start"))
    if (r->data()["controller"] == platform.handleId(c)) s = r->data()["status"].get<std::string>();
  return s;
}

std::optional<std::string> CardBridgeTest::supportedStatus(EFI_HANDLE c) const {
  std::optional<std::string> s;
  for (auto *r : platform.trace().ofKind("driver.supported"))
    if (r->data()["controller"] == platform.handleId(c)) s = r->data()["status"].get<std::string>();
  return s;
}

std::vector<const emu::TraceRecord *> CardBridgeTest::byDriver(std::string_view kind) const {
  std::vector<const emu::TraceRecord *> out;
  // The prefix matches both CardBridge and CardBridgeTestBoard.
  for (auto *r : platform.trace().ofKind(kind))
    if (r->image.rfind("CardBridge", 0) == 0) out.push_back(r);
  return out;
}

size_t CardBridgeTest::successful(std::string_view kind) const {
  size_t n = 0;
  for (auto *r : byDriver(kind)) n += r->data()["status"] == "EFI_SUCCESS";
  return n;
}

std::vector<std::string> CardBridgeTest::driverWrites() const {
  // Each recorded write is a root-bridge write; a read-modify-write is the
  // read and the write at one address. They are rebuilt from the trace in
  // the description form the script entries use.
  std::vector<std::string> out;
  // Walks the whole trace instead of one kind at a time, which keeps configuration and memory
  // writes in their mutual order.
  for (const auto &r : platform.trace().records()) {
    if (r.image.rfind("CardBridge", 0) != 0) continue;
    if (r.kind != "rootbridge.pci-write" && r.kind != "rootbridge.mem-write") continue;
    std::string width = r.data()["widthName"].get<std::string>();
    unsigned bytes = emu::rootBridgeUnitBytes(r.data()["width"].get<uint32_t>());
    std::string values;
    // A write of several units becomes one string: six Uint32 BARs give 48 hex digits.
    for (auto &v : r.data()["values"]) values += le(v.get<uint64_t>(), bytes);
    uint64_t address = r.data()["address"].get<uint64_t>();
    out.push_back(r.kind == "rootbridge.mem-write" ? describeMem(address, width.c_str(), values)
                                                   : describeCfg(address, width.c_str(), values));
  }
  return out;
}

std::vector<std::string> CardBridgeTest::scriptEntries() const {
  std::vector<std::string> out;
  if (script != nullptr)
    for (const auto &e : script->entries()) out.push_back(describeEntry(e));
  return out;
}

void CardBridgeTest::failCreateEventEx(EFI_STATUS status) {
  // Saved only once, so a second call cannot store the failing stub as the original.
  if (savedCreateEventEx_ == nullptr) savedCreateEventEx_ = platform.bootServices()->CreateEventEx;
  gFailStatus = status;
  platform.bootServices()->CreateEventEx = FailingCreateEventEx;
}

void CardBridgeTest::restoreCreateEventEx() {
  if (savedCreateEventEx_ != nullptr) platform.bootServices()->CreateEventEx = savedCreateEventEx_;
  // Null marks the table as restored, which makes repeated calls, including the destructor's,
  // harmless.
  savedCreateEventEx_ = nullptr;
}
