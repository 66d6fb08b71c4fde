// The chipset's legacy-region write protection: EFI_LEGACY_REGION_PROTOCOL,
// installed on its own handle when the model is attached.
//
// The region 0xE0000-0xFFFFF is host memory mapped at its physical address
// (Platform::legacyRegion()), so driver code writes it directly, as on
// hardware. The model holds what the hardware would: per 16 KiB block
// (kGranularity) a lock bit, and the contents memory is known to hold (the
// baseline).
//
// A locked block is shadow RAM whose write enable is off: a write there is
// dropped by the chipset. The model write-protects the block's pages
// (emu/StoreGuard.h), so a store there is rejected when it is made, whatever
// code makes it (a driver's own store, a C library memcpy or memset, a boot
// service working for a driver): memory keeps its contents and a violation of
// kind "legacy-region.write-while-locked" is recorded at once, naming the
// instruction and the image it is attributed to. Stores that continue the
// last rejected write (the next bytes of the same copy or fill, by the same
// image, with no check point between) extend it instead of adding a
// violation; when it ends (at the next check point or the next rejected
// write elsewhere) it is traced ("legacy.write-lost") with every byte.
//
// At every check point the model also compares memory with the baseline:
//
//   block unlocked  the changed bytes are writes that reached memory: traced
//                   ("legacy.write", segment:offset), reported to watchers
//                   (the CSM model decodes its Compatibility16 table this
//                   way) and taken into the baseline;
//   block locked    changed bytes can only come from a write the protection
//                   did not see (if the pages could not be protected): memory
//                   is restored from the baseline, traced ("legacy.write-lost")
//                   and recorded as the same violation.
//
// Check points: every Lock and UnLock (before the lock bits change),
// check() (tests call it before asserting on memory), and the model's
// destruction.
//
// Members:
//   Lock / UnLock (Start, Length, Granularity)
//       Start..Start+Length-1 must lie in 0xC0000-0xFFFFF (else
//       EFI_INVALID_PARAMETER); every 16 KiB block of 0xE0000-0xFFFFF it
//       touches is locked / unlocked (0xC0000-0xDFFFF is not modelled).
//       Granularity, when given, receives 0x4000. Faults: failLock /
//       failUnLock (fault points "LegacyRegion.Lock", "LegacyRegion.UnLock")
//       make a call fail and change nothing.
//   Decode, BootLock   EFI_UNSUPPORTED (not used by the drivers).
//
// Writes made by the platform's own hardware paths (they open the protected
// pages around themselves):
//   csmWrite   the CSM's CopyLegacyRegion: the CSM opens the region for it,
//              so it always lands (no trace here; the CSM traces the copy);
//   busWrite   16-bit code running in the region: lands in unlocked blocks,
//              dropped in locked ones (as the chipset does), traced;
//   poke       back door for tests: lands, no trace.
//
// Trace kinds: legacy-region.lock, legacy-region.unlock {start, length,
// status, blocks}; legacy.write, legacy.write-lost {address, segment, offset,
// length, bytes}; legacy.write-16bit {address, segment, offset, length,
// bytes, dropped}.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "efi/protocol/LegacyRegion.h"
#include "emu/BoundProtocol.h"
#include "emu/FaultPoint.h"
#include "emu/Platform.h"
#include "emu/StoreGuard.h"

namespace emu {

class LegacyRegion : public Model, private StoreGuard {
 public:
  static constexpr uint32_t kBase = Platform::kLegacyBase;  // 0xE0000
  static constexpr uint32_t kSize = Platform::kLegacySize;  // 0x20000
  static constexpr uint32_t kEnd = kBase + kSize;
  static constexpr uint32_t kGranularity = 0x4000;
  static constexpr uint32_t kBlocks = kSize / kGranularity;
  // The range Lock/UnLock accept: the whole legacy option-ROM and BIOS area.
  static constexpr uint32_t kProtocolBase = 0xC0000;

  // Power-on state after the CSM has shadowed its BIOS: locked unless told otherwise.
  explicit LegacyRegion(Platform &p, bool locked = true);
  ~LegacyRegion() override;
  LegacyRegion(const LegacyRegion &) = delete;
  LegacyRegion &operator=(const LegacyRegion &) = delete;

  EFI_LEGACY_REGION_PROTOCOL *protocol() { return &iface_.proto; }

  // ---- State
  bool locked(uint32_t address) const;
  // Lock bits by hand (back door: no trace, no check).
  void setLocked(bool locked);

  // ---- Faults
  void failLock(FaultPlan plan) { lockFault_.arm(plan); }
  void failUnLock(FaultPlan plan) { unlockFault_.arm(plan); }
  void clearFaults() {
    lockFault_.clear();
    unlockFault_.clear();
  }

  // ---- Check point: ends the last rejected write and compares memory with
  // the baseline now (see above). Returns the number of lost writes since the
  // previous check point (each also a violation), rejected or found.
  size_t check();
  // Whether locked blocks are write-protected (else writes are found at check points only).
  bool protecting() const { return protecting_; }
  // Writes rejected or found lost so far (each also a violation).
  struct LostWrite {
    uint32_t address;
    std::vector<uint8_t> bytes;  // what was written and did not reach memory
  };
  const std::vector<LostWrite> &lostWrites() const { return lost_; }

  // Called at a check point with a watched range's contents before and after
  // writes that reached memory (only when something in the range changed).
  using Watch = std::function<void(uint32_t first, std::span<const uint8_t> before, std::span<const uint8_t> after)>;
  void watch(uint32_t first, uint32_t length, Watch w);

  // ---- Writes by the platform's hardware paths and the test (see above).
  void csmWrite(uint32_t address, std::span<const uint8_t> bytes);
  void busWrite(uint32_t address, std::span<const uint8_t> bytes);
  void poke(uint32_t address, std::span<const uint8_t> bytes);

  // "F000:1230" for an address inside the region (E000 or F000 block segment).
  static std::string segOff(uint32_t address);
  static bool inside(uint64_t address, uint64_t length);

 private:
  using Iface = BoundProtocol<EFI_LEGACY_REGION_PROTOCOL, LegacyRegion>;
  static EFI_STATUS EFIAPI Lock(EFI_LEGACY_REGION_PROTOCOL *This, UINT32 Start, UINT32 Length, UINT32 *Granularity);
  static EFI_STATUS EFIAPI UnLock(EFI_LEGACY_REGION_PROTOCOL *This, UINT32 Start, UINT32 Length, UINT32 *Granularity);
  EFI_STATUS setLock(const char *what, UINT32 Start, UINT32 Length, UINT32 *Granularity, bool lock, FaultPoint &fault);

  uint8_t *memory() const;
  size_t scan();
  void storeRejected(const RejectedStore &store) override;
  void endRejectedWrite();
  // Write-protects the locked blocks' pages and opens the others (one call
  // per run of blocks in the same state: each call costs a TLB flush).
  void protect();
  // Opens every page while the platform writes (the destructor protects
  // again); nothing to do when no block is locked and the pages are open.
  struct Opened {
    explicit Opened(LegacyRegion &r);
    ~Opened();
    LegacyRegion &r;
    bool reopened;
  };

  Platform &p_;
  Iface iface_;
  EFI_HANDLE handle_ = nullptr;
  bool locked_[kBlocks];
  std::vector<uint8_t> baseline_;
  struct Watcher {
    uint32_t first, length;
    Watch fn;
  };
  std::vector<Watcher> watchers_;
  std::vector<LostWrite> lost_;
  bool protecting_ = false;
  bool readOnlyOnce_ = false;  // a block was made read-only: the pages are opened again at the end
  // The last rejected write may still grow (lost_.back(), by rejectedImage_).
  bool rejectedOpen_ = false;
  std::string rejectedImage_;
  uint64_t rejectedStack_ = 0;
  size_t lostSinceCheck_ = 0;
  FaultPoint lockFault_{p_, "LegacyRegion.Lock"};
  FaultPoint unlockFault_{p_, "LegacyRegion.UnLock"};
};

}  // namespace emu
