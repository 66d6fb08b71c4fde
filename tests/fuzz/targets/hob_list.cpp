// The HOB list handed over by the pre-DXE phase: GUID HOBs of the ASF kinds
// (ready, pending alert, error id) and others, with any payload length and
// content, and records as a faulty or hostile phase could leave them: any
// HOB type, any HobLength (shorter or longer than the bytes, not a multiple
// of 8), and a list without its end HOB. MgmtAlert starts, the controller
// announces itself, ReadyToBoot.
#include <stdexcept>

#include "FuzzBoot.h"
#include "efi/guid/AsfHob.h"
#include "emu/Hobs.h"

namespace {
const char *kScenario = R"({
  "steps": [{"dispatch": "MgmtAlert"}, {"hostNotify": {}},
            {"statusCode": {"type": "error", "value": "0x0005100A"}},
            {"signal": "ReadyToBoot"}]
})";
constexpr EFI_GUID kOther = {0x3C1B4F0E, 0x2A7D, 0x4E55, {0x91, 0x0C, 0x6B, 0x2E, 0x44, 0x18, 0xA3, 0x5D}};
constexpr EFI_GUID kKinds[] = {gAsfReadyHobGuid, gAsfPendingAlertHobGuid, gAsfErrorIdHobGuid, kOther};

// Each record starts with a kind byte:
//   bits 0-1  the GUID (ready, pending alert, error id, another)
//   bit 2     a raw record: HOB type (16 bits), HobLength (16 bits), then, for
//             a GUID-extension type, the GUID, then the bytes, all as given
//   bit 3     the byte count is 16 bits (else 8)
//   bit 7     the list has no end HOB
// then the byte count and the bytes (a GUID HOB's payload, or a raw record's
// bytes after its header).
struct Record {
  uint8_t kind;
  uint16_t type, length;
  std::vector<uint8_t> bytes;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const fwsim::CompiledScenario base = fuzz::compile(kScenario, fuzz::kMgmtAlertModels);
  fuzz::Input in(data, size);
  std::vector<Record> records;
  bool endHob = true;
  while (!in.empty() && records.size() < 64) {
    Record r{};
    r.kind = in.u8();
    if (r.kind & 0x80) endHob = false;
    if (r.kind & 4) {
      r.type = in.u16();
      r.length = in.u16();
    }
    r.bytes = in.bytes((r.kind & 8) ? in.u16() : in.u8());
    records.push_back(std::move(r));
  }
  fuzz::boot(base, [&](emu::Platform &p) {
    emu::HobList &hobs = p.hobs();
    hobs.setEndHob(endHob);
    // A list fills its room at most: what does not fit is not handed over.
    try {
      for (const Record &r : records) {
        const EFI_GUID &name = kKinds[r.kind & 3];
        if (!(r.kind & 4)) {
          hobs.addGuidHob(name, r.bytes);
          continue;
        }
        EFI_HOB_GENERIC_HEADER header{.HobType = r.type, .HobLength = r.length, .Reserved = 0};
        std::vector<uint8_t> raw(reinterpret_cast<const uint8_t *>(&header),
                                 reinterpret_cast<const uint8_t *>(&header) + sizeof header);
        if (r.type == EFI_HOB_TYPE_GUID_EXTENSION)
          raw.insert(raw.end(), reinterpret_cast<const uint8_t *>(&name),
                     reinterpret_cast<const uint8_t *>(&name) + sizeof name);
        raw.insert(raw.end(), r.bytes.begin(), r.bytes.end());
        hobs.addRaw(raw);
      }
    } catch (const std::length_error &) {
    }
  });
  return 0;
}
