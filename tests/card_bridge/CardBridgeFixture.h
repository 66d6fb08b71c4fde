// Fixture for the CardBridge boot tests: a board made of the card reader, the
// platform data, PCI I/O on every function, a root bridge and the boot-script
// save service; helpers to boot the driver image, flush its S3 records and
// read back what it did.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "PlatformTest.h"
#include "models/BootScriptSave.h"
#include "models/CardReader.h"
#include "models/CardReaderPlatform.h"
#include "models/PciIo.h"
#include "models/PciRootBridgeIo.h"

// The card-reader items' numbers and the board's build settings.
inline constexpr uint32_t kItemEnable = 1553;
inline constexpr uint32_t kItemSystemTag = 9752;
inline constexpr uint64_t kSubsystemMarker =
    (uint64_t{CARD_BRIDGE_SUBSYSTEM_MARKER_VENDOR} << 16) | CARD_BRIDGE_SUBSYSTEM_MARKER_VENDOR;
inline constexpr uint64_t kEuiCompanyLow = CARD_BRIDGE_EUI64_COMPANY_LOW;

struct CardBridgeBoard {
  std::string image = "CardBridge";  // or "CardBridgeTestBoard" (1394 function 3, revision 2, hook device 5)
  emu::CardReaderConfig reader;
  emu::CardReaderPlatformConfig data;
  std::optional<uint8_t> enable = 0x01;  // item 1553; nullopt: no such item
  bool rootBridge = true;
  uint32_t rootBridgeSegment = 0;
  uint32_t pciSegment = 0;  // the segment PCI I/O reports
  bool bootScript = true;
  std::optional<uint64_t> ohciBase;  // BAR assigned by enumeration
};

class CardBridgeTest : public PlatformTest {
 protected:
  ~CardBridgeTest() override;

  // Attaches the board's models, publishes PCI I/O on every function and
  // dispatches the image (its binding is installed, nothing is connected).
  void arrange(const CardBridgeBoard &board);
  // Offers every handle to the driver (ConnectController on each).
  void connectAll() { platform.connectAll(); }
  // Signals the S3 flush event group.
  void flush();
  // Dispatches the image, connects everything and flushes.
  void boot(const CardBridgeBoard &board);

  EFI_HANDLE controller(unsigned function = 0) const { return pciIo->handleOf(reader->address(function)); }
  // Status of the last Start / Supported the platform reported for a controller.
  std::optional<std::string> startStatus(EFI_HANDLE controller) const;
  std::optional<std::string> supportedStatus(EFI_HANDLE controller) const;

  // Trace records of one kind made by the driver image.
  std::vector<const emu::TraceRecord *> byDriver(std::string_view kind) const;
  // How many of them succeeded.
  size_t successful(std::string_view kind) const;
  // The driver's configuration and memory writes, in order, in the form of
  // describeWrite(); the enable hook's plain writes are included.
  std::vector<std::string> driverWrites() const;
  // The boot-script entries, in the form of describeEntry().
  std::vector<std::string> scriptEntries() const;

  // Makes CreateEventEx fail with `status` until restored (at the latest at teardown).
  void failCreateEventEx(EFI_STATUS status);
  void restoreCreateEventEx();

  emu::CardReader *reader = nullptr;
  emu::CardReaderPlatform *data = nullptr;
  emu::PciIo *pciIo = nullptr;
  emu::PciRootBridgeIo *rootBridge = nullptr;
  emu::BootScriptSave *script = nullptr;
  EFI_HANDLE image = nullptr;

 private:
  EFI_CREATE_EVENT_EX savedCreateEventEx_ = nullptr;
};

// "CFG 02:00.0 reg 0x004 Uint8 = 00" (plain configuration write),
// "RMW 02:00.0 reg 0x0D0 Uint32 and ffffff7f or 00000080" (read-modify-write),
// "MEM 0xF0000024 Uint32 = ..." (memory write). Values are little-endian bytes
// in hex, as the record or the script carries them.
std::string describeCfg(uint64_t address, const char *width, const std::string &bytes);
std::string describeRmw(uint64_t address, const char *width, const std::string &andBytes, const std::string &orBytes);
std::string describeMem(uint64_t address, const char *width, const std::string &bytes);
std::string describeEntry(const emu::BootScriptEntry &e);
// Little-endian hex of the low `bytes` bytes of v.
std::string le(uint64_t v, unsigned bytes);
