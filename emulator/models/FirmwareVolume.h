// A firmware volume: EFI_FIRMWARE_VOLUME_PROTOCOL (Framework) on its own
// handle, holding files by name GUID, each with one raw section. Attach one
// model per volume; LocateHandleBuffer returns the volumes in the order they
// were attached.
//
// Members and their behaviour:
//   ReadSection (Name, SectionType, Instance, Buffer, BufferSize, Auth)
//       the file's raw section when SectionType is EFI_SECTION_RAW and
//       Instance 0; any other type or instance, or no such file:
//       EFI_NOT_FOUND. *Buffer null: the volume allocates a pool block of the
//       section's size (boot-services data, owned by the caller) and returns
//       it with the size. *Buffer given: copies at most *BufferSize bytes and
//       returns EFI_WARN_BUFFER_TOO_SMALL when the section was longer.
//       *AuthenticationStatus := 0. Fault: failReadSection (fault point
//       "FirmwareVolume.ReadSection"). Hook: afterRead(file, fn).
//   other members: EFI_UNSUPPORTED.
//
// A volume whose protocol look-up fails: failLookup(plan) makes
// HandleProtocol / OpenProtocol of the firmware-volume protocol on this
// volume's handle fail, while LocateHandleBuffer still lists the handle.
//
// Trace kind: fv.read-section {volume, file, sectionType, instance, status, size}.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "efi/protocol/FirmwareVolume.h"
#include "emu/BoundProtocol.h"
#include "emu/FaultPoint.h"
#include "emu/Guid.h"
#include "emu/Platform.h"

#define EFI_WARN_BUFFER_TOO_SMALL ((EFI_STATUS)4)

namespace emu {

class FirmwareVolume : public Model {
 public:
  explicit FirmwareVolume(Platform &p);
  ~FirmwareVolume() override;
  FirmwareVolume(const FirmwareVolume &) = delete;
  FirmwareVolume &operator=(const FirmwareVolume &) = delete;

  EFI_FIRMWARE_VOLUME_PROTOCOL *protocol() { return &iface_.proto; }
  EFI_HANDLE handle() const { return handle_; }
  // Number of this volume among all attached volumes (1 = first), shown in the trace.
  unsigned number() const { return number_; }

  // ---- Files (back door)
  void addRawFile(const EFI_GUID &name, std::vector<uint8_t> rawSection) { files_[name] = std::move(rawSection); }
  void removeFile(const EFI_GUID &name) { files_.erase(name); }
  bool hasFile(const EFI_GUID &name) const { return files_.count(name) != 0; }

  // ---- Faults
  void failReadSection(FaultPlan plan) { readSectionFault_.arm(plan); }
  void failLookup(FaultPlan plan = FaultPlan::always(EFI_UNSUPPORTED));

  // Test hook: `fn` runs once, right after the next successful read of `file`
  // (to arm a fault for the step that follows the read).
  void afterRead(const EFI_GUID &file, std::function<void()> fn) { afterRead_[file] = std::move(fn); }

  struct Read {
    EFI_GUID file{};
    uint8_t sectionType = 0;
    uint64_t instance = 0;
    EFI_STATUS returned = EFI_SUCCESS;
    std::string image;
  };
  const std::vector<Read> &reads() const { return reads_; }

 private:
  using Iface = BoundProtocol<EFI_FIRMWARE_VOLUME_PROTOCOL, FirmwareVolume>;
  static EFI_STATUS EFIAPI ReadSection(EFI_FIRMWARE_VOLUME_PROTOCOL *This, CONST EFI_GUID *NameGuid,
                                       EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                       UINTN *BufferSize, UINT32 *AuthenticationStatus);

  Platform &p_;
  Iface iface_;
  EFI_HANDLE handle_ = nullptr;
  unsigned number_ = 0;
  std::map<EFI_GUID, std::vector<uint8_t>> files_;
  FaultPoint readSectionFault_{p_, "FirmwareVolume.ReadSection"};
  std::vector<Read> reads_;
  std::map<EFI_GUID, std::function<void()>> afterRead_;
};

}  // namespace emu
