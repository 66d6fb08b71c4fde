// The three TCG images as the firmware volume holds them: any size (past the
// 128 KiB legacy region too) and content, each one present or absent; the
// platform TCG service's TCPA table (log area, present or not), instance
// value and what StatusCheck reports (result, capability record, feature
// flags, log location); what the 16-bit initialisation routine the far call
// runs returns; and the volume's framing (volume header, block map, file
// headers, states, checksums, sections): bytes changed in the volume built
// from the files, with the checksums set right again or not, or the whole
// volume as the input gives it. TpmCompat reads the headers, places the
// images, runs the initialisation and hands over at LegacyBoot.
#include <cstring>

#include "FuzzBoot.h"
#include "TcgPlatform.h"
#include "models/FirmwareVolume.h"
#include "models/FvImage.h"
#include "models/LegacyBios.h"
#include "models/Tcg.h"

namespace {
constexpr size_t kLongestSection = 512 * 1024;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fwsim::CompiledScenario base = fuzz::compile(fuzz::kTpmCompatBoot, fuzz::kTpmCompatModels);
  static constexpr EFI_GUID kFiles[] = {gTcgLegacy16FileGuid, gTcgResidentFileGuid, gTcgAuxiliaryFileGuid};
  fuzz::Input in(data, size);
  // Per file: bit 0 replace, bit 1 remove, bit 2 a stated size (32 bits, up to
  // 512 KiB) follows; then the replacement's length (16 bits) and bytes. A
  // stated size pads the bytes with zeros (or cuts them) to that size.
  struct Change {
    uint8_t how;
    std::vector<uint8_t> bytes;
  };
  // Kept from one run to the next with the room of the largest file so far.
  static Change changes[3];
  for (auto &c : changes) {
    c.how = in.u8();
    c.bytes.clear();
    if (c.how & 1) {
      uint32_t stated = (c.how & 4) ? in.u32() % (kLongestSection + 1) : 0;
      in.bytes(in.u16(), c.bytes);
      if (c.how & 4) c.bytes.resize(stated, 0);
    }
  }
  // Then the TCG service: bit 0 the log area (Lasa 64, Laml 32 bits), bit 1
  // no TCPA table, bit 2 the instance value (32 bits), bit 3 the last entry
  // (64 bits), bit 4 StatusCheck fails; bit 5 the far call's routine writes
  // (offset, value) words into its segment and returns the carry of bit 6;
  // bit 7 StatusCheck's capability record (its 12 bytes as they are), feature
  // flags (32 bits) and log location (64 bits).
  uint8_t tcg = in.u8();
  uint64_t lasa = 0, lastEntry = 0, logLocation = 0;
  uint32_t laml = 0, instance = 0, featureFlags = 0;
  TCG_EFI_BOOT_SERVICE_CAPABILITY capability{};
  if (tcg & 1) {
    lasa = in.u64();
    laml = in.u32();
  }
  if (tcg & 4) instance = in.u32();
  if (tcg & 8) lastEntry = in.u64();
  if (tcg & 0x80) {
    // An input that ends here leaves the record empty (its data may be null).
    auto record = in.bytes(sizeof capability);
    if (!record.empty()) std::memcpy(&capability, record.data(), record.size());
    featureFlags = in.u32();
    logLocation = in.u64();
  }
  std::vector<std::pair<uint16_t, uint16_t>> words;
  if (tcg & 0x20)
    for (unsigned n = in.u8() % 8; n > 0; --n) {
      uint16_t offset = in.u16();
      words.emplace_back(offset, in.u16());
    }
  // Bit 3 of the first file's byte: the framing, last in the input. Its
  // byte: bit 0 the rest of the input is the volume's bytes as they are;
  // otherwise up to 31 (offset 16 bits, value) bytes changed in the built
  // volume, its checksums set right again after them with bit 1.
  uint8_t framing = 0;
  std::vector<std::pair<uint16_t, uint8_t>> patches;
  std::vector<uint8_t> volume;
  if (changes[0].how & 8) {
    framing = in.u8();
    if (framing & 1) {
      volume = in.rest();
    } else {
      for (unsigned n = in.u8() % 32; n > 0; --n) {
        uint16_t offset = in.u16();
        patches.emplace_back(offset, in.u8());
      }
    }
  }
  fuzz::boot(base, [&](emu::Platform &p) {
    if (auto *fv = p.find<emu::FirmwareVolume>()) {
      for (int i = 0; i < 3; ++i) {
        if (changes[i].how & 2) fv->removeFile(kFiles[i]);
        else if (changes[i].how & 1) fv->addRawFile(kFiles[i], changes[i].bytes);
      }
      if (framing & 1) {
        fv->setImage(volume);
      } else if (changes[0].how & 8) {
        std::vector<uint8_t> image(fv->image().begin(), fv->image().end());
        for (auto [offset, value] : patches)
          if (offset < image.size()) image[offset] = value;
        if (framing & 2) emu::fv::refreshChecksums(image);
        fv->setImage(std::move(image));
      }
    }
    if (auto *t = p.find<emu::Tcg>()) {
      if (tcg & 1) t->setLogArea(lasa, laml);
      if (tcg & 2) t->setTcpaTablePresent(false);
      if (tcg & 4) t->setInstanceValue(instance);
      if (tcg & 8) t->setLastEntry(lastEntry);
      if (tcg & 0x10) t->failStatusCheck(EFI_DEVICE_ERROR);
      if (tcg & 0x80) {
        t->setCapability(capability);
        t->setFeatureFlags(featureFlags);
        t->setEventLogLocation(logLocation);
      }
    }
    if (tcg & 0x20)
      if (auto *csm = p.find<emu::LegacyBios>())
        csm->setFarCallRoutine(emu::LegacyBios::writeWordsRoutine(words, tcg & 0x40));
  });
  return 0;
}
