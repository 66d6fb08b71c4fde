// The compatibility-support module (CSM): EFI_LEGACY_BIOS_PROTOCOL, installed
// on its own handle when the model is attached.
//
// Members and their behaviour:
//
//   GetBbsInfo        BbsCount/BbsTable: the live BBS table set by the test
//                     (packed 69-byte BBS_TABLE entries). Writes through the
//                     returned pointer land in the model's table, which a
//                     later LegacyBoot uses. HddCount 0, HddInfo null.
//                     Fault: setGetBbsInfoStatus(error) -> that error, outputs
//                     untouched.
//   LegacyBoot        records the call (device path bytes, decoded BBS node
//                     and end node, load-option size) and returns the status
//                     chosen with setLegacyBootStatus (default EFI_SUCCESS,
//                     standing for "the legacy OS was started"). On success
//                     the LegacyBoot event group is signalled first, as a CSM
//                     does just before it leaves for the legacy OS
//                     (setSignalLegacyBootGroup(false) turns that off).
//   other members     EFI_UNSUPPORTED; Int86 and FarCall86 return carry set.
//                     (The legacy-region members follow in the next change.)
//
// Trace kinds (data fields in docs/trace-format.md):
//   csm.get-bbs-info   {status, count}
//   csm.legacy-boot    {status, path (hex), deviceType, statusFlag, end (bool), loadOptionsSize}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "efi/protocol/LegacyBios.h"
#include "emu/Platform.h"

namespace emu {

class LegacyBios : public Model {
 public:
  explicit LegacyBios(Platform &p);
  ~LegacyBios() override;
  LegacyBios(const LegacyBios &) = delete;
  LegacyBios &operator=(const LegacyBios &) = delete;

  EFI_LEGACY_BIOS_PROTOCOL *protocol() { return &iface_.proto; }
  EFI_HANDLE handle() const { return handle_; }

  // ---- BBS table (back door; no trace)
  // Replaces the table. The pointer GetBbsInfo hands out stays valid until the
  // next setBbsTable / addBbsEntry.
  void setBbsTable(std::vector<BBS_TABLE> entries) { bbs_ = std::move(entries); }
  // Appends an entry made of the fields the drivers use; returns its index.
  size_t addBbsEntry(uint16_t deviceType, uint16_t bootPriority = BBS_UNPRIORITIZED_ENTRY);
  std::vector<BBS_TABLE> &bbsTable() { return bbs_; }
  const BBS_TABLE &bbsEntry(size_t i) const { return bbs_.at(i); }
  void setGetBbsInfoStatus(EFI_STATUS s) { getBbsInfoStatus_ = s; }

  // ---- LegacyBoot
  struct BootCall {
    std::vector<uint8_t> path;      // the device path as passed, end node included
    bool bbsNode = false;           // first node is type 0x05 / subtype 0x01 of length >= 8
    uint16_t deviceType = 0;        // of the BBS node
    uint16_t statusFlag = 0;        // of the BBS node
    bool endNode = false;           // the path ends with an end-of-entire-path node
    uint32_t loadOptionsSize = 0;
    bool loadOptions = false;       // a load-options pointer was passed
    std::string image;              // the caller
    EFI_STATUS returned = EFI_SUCCESS;
  };
  void setLegacyBootStatus(EFI_STATUS s) { legacyBootStatus_ = s; }
  void setSignalLegacyBootGroup(bool on) { signalGroup_ = on; }
  const std::vector<BootCall> &boots() const { return boots_; }

 private:
  struct Iface {
    EFI_LEGACY_BIOS_PROTOCOL proto;
    LegacyBios *self;
  };
  static LegacyBios &of(EFI_LEGACY_BIOS_PROTOCOL *This);

  static BOOLEAN EFIAPI Int86(EFI_LEGACY_BIOS_PROTOCOL *This, UINT8 BiosInt, EFI_IA32_REGISTER_SET *Regs);
  static BOOLEAN EFIAPI FarCall86(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 Segment, UINT16 Offset,
                                  EFI_IA32_REGISTER_SET *Regs, VOID *Stack, UINTN StackSize);
  static EFI_STATUS EFIAPI CheckPciRom(EFI_LEGACY_BIOS_PROTOCOL *This, EFI_HANDLE PciHandle, VOID **RomImage,
                                       UINTN *RomSize, UINTN *Flags);
  static EFI_STATUS EFIAPI InstallPciRom(EFI_LEGACY_BIOS_PROTOCOL *This, EFI_HANDLE PciHandle, VOID **RomImage,
                                         UINTN *Flags, UINT8 *DiskStart, UINT8 *DiskEnd, VOID **RomShadowAddress,
                                         UINT32 *ShadowedRomSize);
  static EFI_STATUS EFIAPI LegacyBoot(EFI_LEGACY_BIOS_PROTOCOL *This, BBS_BBS_DEVICE_PATH *BootOption,
                                      UINT32 LoadOptionsSize, VOID *LoadOptions);
  static EFI_STATUS EFIAPI UpdateKeyboardLedStatus(EFI_LEGACY_BIOS_PROTOCOL *This, UINT8 Leds);
  static EFI_STATUS EFIAPI GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount, HDD_INFO **HddInfo,
                                      UINT16 *BbsCount, BBS_TABLE **BbsTable);
  static EFI_STATUS EFIAPI ShadowAllLegacyOproms(EFI_LEGACY_BIOS_PROTOCOL *This);
  static EFI_STATUS EFIAPI PrepareToBootEfi(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *BbsCount, BBS_TABLE **BbsTable);
  static EFI_STATUS EFIAPI GetLegacyRegion(EFI_LEGACY_BIOS_PROTOCOL *This, UINTN LegacyMemorySize, UINTN Region,
                                           UINTN Alignment, VOID **LegacyMemoryAddress);
  static EFI_STATUS EFIAPI CopyLegacyRegion(EFI_LEGACY_BIOS_PROTOCOL *This, UINTN LegacyMemorySize,
                                            VOID *LegacyMemoryAddress, VOID *LegacyMemorySourceAddress);
  static EFI_STATUS EFIAPI BootUnconventionalDevice(EFI_LEGACY_BIOS_PROTOCOL *This, UINT32 Attributes,
                                                    UINTN BbsEntry, VOID *BeerData, VOID *ServiceAreaData);

  Platform &p_;
  Iface iface_;
  EFI_HANDLE handle_ = nullptr;

  std::vector<BBS_TABLE> bbs_;
  EFI_STATUS getBbsInfoStatus_ = EFI_SUCCESS;

  std::vector<BootCall> boots_;
  EFI_STATUS legacyBootStatus_ = EFI_SUCCESS;
  bool signalGroup_ = true;
};

}  // namespace emu
