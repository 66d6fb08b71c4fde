// The compatibility-support module (CSM): EFI_LEGACY_BIOS_PROTOCOL, installed
// on its own handle when the model is attached.
//
// Members and their behaviour:
//
//   GetBbsInfo        BbsCount/BbsTable: the live BBS table set by the test
//                     (packed 69-byte BBS_TABLE entries). Writes through the
//                     returned pointer land in the model's table, which a
//                     later LegacyBoot uses. HddCount/HddInfo: 0 and null,
//                     or what setHddInfo gave (any count, any bytes).
//                     Fault: failGetBbsInfo -> that error, outputs untouched.
//   LegacyBoot        records the call (device path bytes, decoded BBS node
//                     and end node, load-option size) and returns
//                     EFI_SUCCESS, standing for "the legacy OS was started"
//                     (fault: failLegacyBoot, the legacy OS did not start). On success
//                     the LegacyBoot event group is signalled first, as a CSM
//                     does just before it leaves for the legacy OS
//                     (setSignalLegacyBootGroup(false) turns that off).
//   GetLegacyRegion   a block of the free space (by default all of
//                     0xE0000-0xFFFFF less what the test reserved or placed),
//                     first fit from the lowest address inside one 64 KiB
//                     block: Region 0 either (0xE0000 block first), bit 0 the
//                     0xF0000 block, bit 1 the 0xE0000 block. Alignment a
//                     power of two (0 taken as 1); size 0, another alignment
//                     or other Region bits: EFI_INVALID_PARAMETER; no room:
//                     EFI_OUT_OF_RESOURCES. Fault: failGetLegacyRegion.
//   CopyLegacyRegion  copies into the region; the CSM opens the region for its
//                     own copy, so the copy lands even while it is locked
//                     (LegacyRegion::csmWrite). Destination outside
//                     0xE0000-0xFFFFF or no source: EFI_INVALID_PARAMETER.
//                     Fault: failCopyLegacyRegion.
//   FarCall86         records the call (segment:offset, registers, stack) and
//                     runs the 16-bit routine the test chose
//                     (setFarCallRoutine), which returns the carry flag. A
//                     target outside every block handed out by
//                     GetLegacyRegion runs nothing, returns carry set and is
//                     a violation ("csm.far-call-outside-code"): there is no
//                     code there. No routine chosen: nothing runs, carry clear.
//   other members     EFI_UNSUPPORTED; Int86 returns carry set.
//
// Fault points: "LegacyBios.GetBbsInfo", "LegacyBios.LegacyBoot",
// "LegacyBios.GetLegacyRegion", "LegacyBios.CopyLegacyRegion"; a failed call
// changes nothing.
//
// Compatibility16 table: placeCompatibility16Table writes one at a 16-byte
// boundary (valid checksum or not) and reserves its bytes. With a
// LegacyRegion model attached before the table is placed, writes that reach
// the table are decoded at the region's check points ("csm.compat16-write":
// TpmSegment, TpmOffset, checksum still valid or not) and kept in
// compat16Writes().
//
// Trace kinds (data fields in docs/trace-format.md):
//   csm.get-bbs-info   {status, count}
//   csm.legacy-boot    {status, path (hex), bbs, deviceType, statusFlag, end (bool), loadOptionsSize}
//   csm.get-legacy-region {size, region, alignment, status, address, segment, offset}
//   csm.copy-legacy-region {size, destination, source, status, segment, offset}
//   csm.far-call       {segment, offset, address, regsZero, stack, stackSize, routine, carry}
//   csm.compat16-write {address, tpmSegment, tpmOffset, before: {tpmSegment, tpmOffset}, checksumValid}
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "efi/protocol/LegacyBios.h"
#include "emu/BoundProtocol.h"
#include "emu/FaultPoint.h"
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
  void failGetBbsInfo(FaultPlan plan) { getBbsInfoFault_.arm(plan); }
  // What GetBbsInfo reports of the IDE controllers: a count and the bytes
  // HddInfo points at (null when there are none), as a CSM could hand them
  // out whatever their agreement.
  void setHddInfo(uint16_t count, std::vector<uint8_t> bytes) {
    hddCount_ = count;
    hdd_ = std::move(bytes);
  }

  // ---- LegacyBoot
  struct BootCall {
    std::vector<uint8_t> path;  // the device path as passed, end node included
    bool bbsNode = false;       // first node is type 0x05 / subtype 0x01 of length >= 8
    uint16_t deviceType = 0;    // of the BBS node
    uint16_t statusFlag = 0;    // of the BBS node
    bool endNode = false;       // the path ends with an end-of-entire-path node
    uint32_t loadOptionsSize = 0;
    bool loadOptions = false;  // a load-options pointer was passed
    std::string image;         // the caller
    EFI_STATUS returned = EFI_SUCCESS;
  };
  void failLegacyBoot(FaultPlan plan) { legacyBootFault_.arm(plan); }
  void setSignalLegacyBootGroup(bool on) { signalGroup_ = on; }
  const std::vector<BootCall> &boots() const { return boots_; }

  // ---- Legacy region blocks
  static constexpr uint32_t kBase = Platform::kLegacyBase, kEnd = Platform::kLegacyBase + Platform::kLegacySize;
  // Replaces the free space: [first, first + length) ranges inside the region.
  void setFreeSpace(const std::vector<std::pair<uint32_t, uint32_t>> &ranges);
  // Takes bytes out of the free space (a BIOS area, a table).
  void reserve(uint32_t first, uint32_t length);
  struct Allocation {
    uint32_t address = 0;
    uint32_t size = 0;
    std::string image;
  };
  const std::vector<Allocation> &allocations() const { return allocations_; }
  void failGetLegacyRegion(FaultPlan plan) { regionFault_.arm(plan); }
  void failCopyLegacyRegion(FaultPlan plan) { copyFault_.arm(plan); }

  struct CopyCall {
    uint32_t destination = 0;
    uint64_t size = 0;
    EFI_STATUS returned = EFI_SUCCESS;
    std::string image;
  };
  const std::vector<CopyCall> &copies() const { return copies_; }

  // ---- FarCall86
  // What the 16-bit routine sees: its segment:offset, the registers (it may
  // change them), and its memory. Writes go through the chipset: they are
  // dropped in locked blocks (LegacyRegion::busWrite).
  class FarCallContext {
   public:
    uint16_t segment, offset;
    EFI_IA32_REGISTER_SET &regs;
    uint32_t address(uint16_t offsetInSegment) const { return uint32_t{segment} * 16 + offsetInSegment; }
    uint16_t read16(uint16_t offsetInSegment) const;
    void write16(uint16_t offsetInSegment, uint16_t value);

   private:
    friend class LegacyBios;
    FarCallContext(LegacyBios &m, uint16_t seg, uint16_t off, EFI_IA32_REGISTER_SET &r)
        : segment(seg), offset(off), regs(r), m_(m) {}
    LegacyBios &m_;
  };
  // Returns the carry flag (true: the routine failed).
  using Routine = std::function<bool(FarCallContext &)>;
  void setFarCallRoutine(Routine r) { routine_ = std::move(r); }
  // A routine that writes 16-bit words at offsets of its own segment and
  // returns `carry`.
  static Routine writeWordsRoutine(std::vector<std::pair<uint16_t, uint16_t>> words, bool carry = false);

  struct FarCall {
    uint16_t segment = 0, offset = 0;
    EFI_IA32_REGISTER_SET regs{};  // as passed in
    bool regsGiven = false;
    bool stack = false;
    uint64_t stackSize = 0;
    bool ranRoutine = false;
    bool carry = false;
    std::string image;
  };
  const std::vector<FarCall> &farCalls() const { return farCalls_; }

  // ---- Compatibility16 table
  // Writes a table at `address` (16-byte aligned, inside the region) with
  // "$EFI", `tableLength`, TpmSegment = TpmOffset = 0 and a checksum that is
  // valid or deliberately off by one (a table with TableLength 0 is valid
  // whatever its checksum). Reserves max(tableLength, 83) bytes.
  void placeCompatibility16Table(uint32_t address, bool validChecksum = true,
                                 uint8_t tableLength = sizeof(EFI_COMPATIBILITY16_TABLE));
  EFI_COMPATIBILITY16_TABLE compatibility16Table(uint32_t address) const;
  bool compatibility16ChecksumValid(uint32_t address) const;
  struct Compat16Write {
    uint32_t address = 0;
    uint16_t tpmSegment = 0, tpmOffset = 0;
    bool checksumValid = false;
  };
  const std::vector<Compat16Write> &compat16Writes() const { return compat16Writes_; }

  // Bytes into / out of the legacy region, bypassing the lock (back door).
  void pokeLegacy(uint32_t address, std::span<const uint8_t> bytes);
  std::vector<uint8_t> peekLegacy(uint32_t address, size_t length) const;

 private:
  using Iface = BoundProtocol<EFI_LEGACY_BIOS_PROTOCOL, LegacyBios>;

  static BOOLEAN EFIAPI Int86(EFI_LEGACY_BIOS_PROTOCOL *This, UINT8 BiosInt, EFI_IA32_REGISTER_SET *Regs);
  static BOOLEAN EFIAPI FarCall86(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 Segment, UINT16 Offset,
                                  EFI_IA32_REGISTER_SET *Regs, VOID *Stack, UINTN StackSize);
  static EFI_STATUS EFIAPI LegacyBoot(EFI_LEGACY_BIOS_PROTOCOL *This, BBS_BBS_DEVICE_PATH *BootOption,
                                      UINT32 LoadOptionsSize, VOID *LoadOptions);
  static EFI_STATUS EFIAPI GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount, HDD_INFO **HddInfo,
                                      UINT16 *BbsCount, BBS_TABLE **BbsTable);
  static EFI_STATUS EFIAPI GetLegacyRegion(EFI_LEGACY_BIOS_PROTOCOL *This, UINTN LegacyMemorySize, UINTN Region,
                                           UINTN Alignment, VOID **LegacyMemoryAddress);
  static EFI_STATUS EFIAPI CopyLegacyRegion(EFI_LEGACY_BIOS_PROTOCOL *This, UINTN LegacyMemorySize,
                                            VOID *LegacyMemoryAddress, VOID *LegacyMemorySourceAddress);

  std::optional<uint32_t> take(uint32_t size, uint32_t alignment, uint32_t blockFirst);
  bool insideAllocation(uint32_t address) const;

  Platform &p_;
  Iface iface_;
  EFI_HANDLE handle_ = nullptr;

  std::vector<BBS_TABLE> bbs_;
  uint16_t hddCount_ = 0;
  std::vector<uint8_t> hdd_;
  FaultPoint getBbsInfoFault_{p_, "LegacyBios.GetBbsInfo"};

  std::vector<BootCall> boots_;
  FaultPoint legacyBootFault_{p_, "LegacyBios.LegacyBoot"};
  bool signalGroup_ = true;

  std::vector<std::pair<uint32_t, uint32_t>> free_;  // [first, end), sorted
  std::vector<Allocation> allocations_;
  FaultPoint regionFault_{p_, "LegacyBios.GetLegacyRegion", EFI_OUT_OF_RESOURCES};
  FaultPoint copyFault_{p_, "LegacyBios.CopyLegacyRegion"};
  std::vector<CopyCall> copies_;
  Routine routine_;
  std::vector<FarCall> farCalls_;
  std::vector<Compat16Write> compat16Writes_;
};

}  // namespace emu
