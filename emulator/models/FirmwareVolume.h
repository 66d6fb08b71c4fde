// A firmware volume: EFI_FIRMWARE_VOLUME_PROTOCOL (Framework) on its own
// handle, over a volume image as flash holds it (FvImage.h: volume header and
// block map, FFS files, sections). Attach one model per volume;
// LocateHandleBuffer returns the volumes in the order they were attached.
//
// The image: built from the files added through the back door (in the order
// first added, each a freeform file with its sections; built again only when
// the files changed since the image was last built, in this process), or the
// bytes given with setImage, which then stand for the volume whatever files
// are added. Every member reads it through FvWalk (FvWalk.h), which gives a
// defined status for any framing and never reads outside the image.
//
// Members and their behaviour:
//   ReadSection (Name, SectionType, Instance, Buffer, BufferSize, Auth)
//       the body of instance Instance (0 = the first) of the file's sections
//       of type SectionType. No such file or section: EFI_NOT_FOUND; framing
//       that does not hold (volume, files before it, its sections):
//       EFI_VOLUME_CORRUPTED. *Buffer null: the volume allocates a pool block
//       of the body's size (boot-services data, owned by the caller) and
//       returns it with the size. *Buffer given: copies at most *BufferSize
//       bytes and returns EFI_WARN_BUFFER_TOO_SMALL when the body was longer.
//       *AuthenticationStatus := 0. Fault: failReadSection (fault point
//       "FirmwareVolume.ReadSection"). Hook: afterRead(file, fn).
//   ReadFile (Name, Buffer, BufferSize, FoundType, FileAttributes, Auth)
//       the file's data (its sections with their headers): Buffer null gives
//       only the size, type and attributes; *Buffer null allocates as
//       ReadSection does; else copies at most *BufferSize bytes
//       (EFI_WARN_BUFFER_TOO_SMALL). Attributes: the data alignment as a power
//       of two. Statuses as for ReadSection.
//   GetNextFile (Key, FileType, Name, Attributes, Size)
//       the next file present after the one the KeySize-byte Key (8 bytes;
//       all zero: before the first) names, of type *FileType (0: any): name,
//       type, attributes, data size, and the key moves on. EFI_NOT_FOUND past
//       the last; EFI_VOLUME_CORRUPTED where the walk meets bad framing.
//   other members: EFI_UNSUPPORTED.
//
// A volume whose protocol look-up fails: failLookup(plan) makes
// HandleProtocol / OpenProtocol of the firmware-volume protocol on this
// volume's handle fail, while LocateHandleBuffer still lists the handle.
//
// Trace kinds: fv.read-section {volume, file, sectionType, instance, status,
// size}; fv.read-file {volume, file, status, size}; fv.get-next-file {volume,
// fileType, file, status, size}.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "FvImage.h"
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
  // A file of its sections, in place of one of the same name or after the others.
  void addFile(const EFI_GUID &name, std::vector<fv::Section> sections);
  // A file of one raw section (a copy of `rawSection`, in storage kept from
  // one volume to the next).
  void addRawFile(const EFI_GUID &name, std::span<const uint8_t> rawSection);
  void removeFile(const EFI_GUID &name);
  bool hasFile(const EFI_GUID &name) const;
  // The volume's bytes as given, whatever files are added (hostile framing).
  void setImage(std::vector<uint8_t> bytes);
  // The volume as the members read it.
  std::span<const uint8_t> image();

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
  static EFI_STATUS EFIAPI ReadFile(EFI_FIRMWARE_VOLUME_PROTOCOL *This, CONST EFI_GUID *NameGuid, VOID **Buffer,
                                    UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                                    EFI_FV_FILE_ATTRIBUTES *FileAttributes, UINT32 *AuthenticationStatus);
  static EFI_STATUS EFIAPI GetNextFile(EFI_FIRMWARE_VOLUME_PROTOCOL *This, VOID *Key, EFI_FV_FILETYPE *FileType,
                                       EFI_GUID *NameGuid, EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size);
  // Hands `bytes` to the caller: a pool block when *Buffer is null, else at
  // most *BufferSize bytes into it (EFI_WARN_BUFFER_TOO_SMALL when cut).
  EFI_STATUS deliver(std::span<const uint8_t> bytes, VOID **Buffer, UINTN *BufferSize);

  Platform &p_;
  Iface iface_;
  EFI_HANDLE handle_ = nullptr;
  unsigned number_ = 0;
  std::vector<fv::File> files_;
  std::optional<std::vector<uint8_t>> given_;          // setImage
  std::shared_ptr<const std::vector<uint8_t>> built_;  // from files_, null when they changed
  FaultPoint readSectionFault_{p_, "FirmwareVolume.ReadSection"};
  std::vector<Read> reads_;
  std::map<EFI_GUID, std::function<void()>> afterRead_;
};

}  // namespace emu
