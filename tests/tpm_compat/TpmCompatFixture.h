// Shared arrangement of the TpmCompat tests: a platform with the TCG service,
// the CSM (legacy BIOS with a Compatibility16 table, legacy-region lock) and
// one firmware volume holding the three TCG images, and "Setup" with the
// driver's option on.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "PlatformTest.h"
#include "efi/guid/SetupVariable.h"
#include "emu/Faults.h"
#include "emu/SetupVariable.h"
#include "emu/Trace.h"
#include "emu/Variables.h"
#include "models/FirmwareVolume.h"
#include "models/LegacyBios.h"
#include "models/LegacyRegion.h"
#include "models/Tcg.h"

// Header offsets of the images (the driver's TcgImageHeaders.h); the tests
// read the images as bytes and state the offsets themselves.
namespace tcgimg {
// 16-bit image
constexpr size_t kResidentBase = 4, kResidentEntrySlot = 8, kPublished0 = 10, kPublished1 = 12, kPublished2 = 14,
                 kInitOffset = 16, kHostWord = 20;
// resident image
constexpr size_t kEntryOffset = 4, kAuxImageBase = 8, kScratchBase = 12, kScratchSize = 16, kReserved32 = 32,
                 kLogAreaStart = 36, kLogAreaLength = 40, kTcgInstanceValue = 48, kLastEntryOffset = 52,
                 kReserved60 = 60, kLogEventCallback = 64;
}  // namespace tcgimg

// Firmware-file names of the images.
inline constexpr EFI_GUID kLegacy16File = {
    0x142204E2, 0xC7B1, 0x4AF9, {0xA7, 0x29, 0x92, 0x37, 0x58, 0xD9, 0x6D, 0x03}};
inline constexpr EFI_GUID kResidentFile = {
    0x0AA31BC6, 0x3379, 0x41E8, {0x82, 0x5A, 0x53, 0xF8, 0x2C, 0xC0, 0xF2, 0x54}};
inline constexpr EFI_GUID kAuxiliaryFile = {
    0x7D113AA9, 0x6280, 0x48C6, {0xBA, 0xCE, 0xDF, 0xE7, 0x66, 0x8E, 0x83, 0x07}};

template <class T>
T getLe(const uint8_t *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void putLe(std::vector<uint8_t> &b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

// The three images: patterned bytes (so untouched bytes are recognisable)
// with the header fields the driver reads.
struct TcgImages {
  std::vector<uint8_t> legacy16, resident, aux;

  static std::vector<uint8_t> pattern(size_t n, uint8_t seed);
  // 16-bit image of 0x60 bytes: slot at 0x30, initialisation routine at 0x40,
  // file values 0xF1F0/0xF2F0/0xF3F0 in Published0-2 (the routine replaces
  // them). Resident image of 0x80 bytes with its entry at 0x50. Auxiliary
  // image of 0x30 bytes.
  static TcgImages standard();
};

// What one installation did, seen on both image kinds: whether it ran to its
// successful end (the trace shows the LegacyBoot hand-off event created and,
// after it, the entry block granted by the CSM: every failing step returns
// before one of them), and its status where the image kind gives one (see
// TpmCompatTest::callInstall).
struct InstallOutcome {
  std::optional<EFI_STATUS> status;
  bool completed = false;
};

// Installation checks: the installation ran to its end exactly when `want` is
// EFI_SUCCESS, and its status, where there is one, is `want`.
inline ::testing::AssertionResult installStatusIs(const char *gotText, const char *, const InstallOutcome &got,
                                                  EFI_STATUS want) {
  if (got.status && *got.status != want)
    return ::testing::AssertionFailure() << gotText << " returned 0x" << std::hex << *got.status << ", expected 0x"
                                         << want;
  if (got.completed != (want == EFI_SUCCESS))
    return ::testing::AssertionFailure() << gotText
                                         << (got.completed ? " ran to its end (LegacyBoot hand-off and entry block)"
                                                           : " stopped before its end (no LegacyBoot hand-off with "
                                                             "an entry block after it)")
                                         << ", expected status 0x" << std::hex << want;
  return ::testing::AssertionSuccess();
}
#define EXPECT_INSTALL_STATUS(call, want) EXPECT_PRED_FORMAT2(installStatusIs, call, want)
#define ASSERT_INSTALL_STATUS(call, want) ASSERT_PRED_FORMAT2(installStatusIs, call, want)

class TpmCompatTest : public PlatformTest {
 protected:
  // Platform values the expectations derive from.
  static constexpr uint64_t kLasa = 0x7F0A0000;  // TCPA log area start
  static constexpr uint32_t kLaml = 0x10000;     // TCPA log area minimum length
  static constexpr uint32_t kInstanceValue = 0x5A5A0001;
  static constexpr uint32_t kTableAddress = 0xFE000;  // Compatibility16 table at F000:E000
  // What the standard 16-bit routine leaves in Published0-2.
  static constexpr uint16_t kRoutinePublished[3] = {0x0B01, 0x0B02, 0x0B03};

  TpmCompatTest();
  void TearDown() override;

  // "Setup" of `size` bytes with the TCG option byte at `option`.
  void setSetup(uint8_t option, size_t size = emu::setup::kShippedSize);
  void putImages();  // the images into the volume
  // Puts the images, loads and starts the driver (entry status in entryStatus).
  void load();
  void readyToBoot() { platform.signalGroup(gEfiEventReadyToBootGuid); }
  void legacyBoot() { platform.signalGroup(gEfiEventLegacyBootGuid); }
  // The installation of the loaded image: how far it ran, and its status
  // where the image kind gives one. The host image exports the routine, so the test calls it
  // and sees the status that the ReadyToBoot notification discards. The
  // shipped image has it inlined into that notification: the test signals
  // ReadyToBoot and can check only the effects (no status).
  InstallOutcome callInstall();
  InstallOutcome install();  // load() and callInstall()
  bool statusVisible() const { return platform.imageKind() != emu::ImageKind::Efi; }

  // After an installation: the blocks the CSM handed out and what they hold.
  uint32_t legacyImageAddress() const { return csm.allocations().at(0).address; }
  const uint8_t *legacyImage() const { return reinterpret_cast<const uint8_t *>(uintptr_t{legacyImageAddress()}); }
  uint8_t *residentCopy() const;  // through the legacy copy's ResidentBase
  size_t count(const char *kind) const { return platform.trace().ofKind(kind).size(); }

  emu::Tcg &tcg;
  emu::LegacyRegion &region;
  emu::LegacyBios &csm;
  emu::FirmwareVolume &fv;
  TcgImages images = TcgImages::standard();
  EFI_HANDLE image = nullptr;
  EFI_STATUS entryStatus = EFI_SUCCESS;
};
