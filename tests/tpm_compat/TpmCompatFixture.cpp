#include "TpmCompatFixture.h"

#include "emu/SetupVariable.h"

// The sum wraps modulo 256. Different seeds keep the three images distinguishable: 0x31 gives
// 0x31, 0x38, 0x3F, while 0x52 gives 0x52, 0x59, 0x60.
std::vector<uint8_t> TcgImages::pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

TcgImages TcgImages::standard() {
  using namespace tcgimg;
  TcgImages im;
  // The pattern has to come first, because the header fields are written over it. putLe neither
  // grows the vector nor checks the offset, so each image must already be long enough for its
  // fields.
  im.legacy16 = pattern(0x60, 0x31);
  putLe<uint16_t>(im.legacy16, kResidentEntrySlot, 0x30);
  putLe<uint16_t>(im.legacy16, kPublished0, 0xF1F0);
  putLe<uint16_t>(im.legacy16, kPublished1, 0xF2F0);
  putLe<uint16_t>(im.legacy16, kPublished2, 0xF3F0);
  putLe<uint16_t>(im.legacy16, kInitOffset, 0x40);
  im.resident = pattern(0x80, 0x52);
  putLe<uint32_t>(im.resident, kEntryOffset, 0x50);
  im.aux = pattern(0x30, 0x73);
  return im;
}

TpmCompatTest::TpmCompatTest()
    : tcg(platform.add<emu::Tcg>()),
      region(platform.add<emu::LegacyRegion>()),
      csm(platform.add<emu::LegacyBios>()),
      fv(platform.add<emu::FirmwareVolume>()) {
  tcg.setLogArea(kLasa, kLaml);
  tcg.setInstanceValue(kInstanceValue);
  csm.placeCompatibility16Table(kTableAddress);
  csm.setFarCallRoutine(emu::LegacyBios::writeWordsRoutine({{tcgimg::kPublished0, kRoutinePublished[0]},
                                                            {tcgimg::kPublished1, kRoutinePublished[1]},
                                                            {tcgimg::kPublished2, kRoutinePublished[2]}}));
  setSetup(1);
}

// Writes that met the locked region become violations, which the base
// TearDown reports.
void TpmCompatTest::TearDown() {
  region.check();
  PlatformTest::TearDown();
}

void TpmCompatTest::setSetup(uint8_t option, size_t size) {
  // Every other byte 1: only the TCG option may count.
  emu::SetupImage(size, 0x01).u8(emu::setup::kTcgOption, option).install(platform);
}

void TpmCompatTest::putImages() {
  fv.addRawFile(kLegacy16File, images.legacy16);
  fv.addRawFile(kResidentFile, images.resident);
  fv.addRawFile(kAuxiliaryFile, images.aux);
}

// Returns void because ASSERT_NE can only be used in such a function; the driver's own status goes
// to entryStatus for the test to check.
void TpmCompatTest::load() {
  putImages();
  image = platform.loadImage("TpmCompat");
  ASSERT_NE(image, nullptr);
  entryStatus = platform.startImage(image);
}

InstallOutcome TpmCompatTest::callInstall() {
  const uint64_t from = platform.trace().emitted();
  InstallOutcome out;
  if (!statusVisible()) {
    readyToBoot();
  } else {
    auto fn = reinterpret_cast<EFI_STATUS(EFIAPI *)(void)>(platform.imageSymbol(image, "TcgLegacyInstall"));
    EXPECT_NE(fn, nullptr);
    out.status = fn != nullptr ? fn() : EFI_LOAD_ERROR;
  }
  // The LegacyBoot hand-off created by this installation, then the entry block.
  bool handOff = false;
  for (const auto &r : platform.trace().records()) {
    if (r.seq <= from || r.image != "TpmCompat") continue;
    const auto &d = r.data();
    if (r.kind == "event.create" && d.value("group", "") == "2A571201-4966-47F6-8B86-F31E41F32F10" &&
        d.value("status", "") == "EFI_SUCCESS")
      handOff = true;
    else if (handOff && r.kind == "csm.get-legacy-region")
      out.completed = d.value("status", "") == "EFI_SUCCESS" && d.value("address", uint64_t{0}) != 0;
  }
  return out;
}

InstallOutcome TpmCompatTest::install() {
  load();
  return callInstall();
}

// Needs an installation that has made its first CSM allocation, since legacyImage() starts from
// that. The 32-bit address stored there is widened and used directly as a pointer; a stored zero
// yields null.
uint8_t *TpmCompatTest::residentCopy() const {
  uint32_t r = getLe<uint32_t>(legacyImage() + tcgimg::kResidentBase);
  return reinterpret_cast<uint8_t *>(uintptr_t{r});
}
