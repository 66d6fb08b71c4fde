// The Framework SMM base service: EFI_SMM_BASE_PROTOCOL.
//
//   Register(path)     loads a fresh, independent instance of the image the
//                      device path names (firmware-volume node + file node)
//                      as "<Name>[smm]" and runs its entry point "in SMRAM"
//                      before returning; returns the entry point's status
//                      (EFI_NOT_FOUND when no image matches the path).
//                      Source buffers and IA-32 images are not supported.
//   InSmm              TRUE for a caller inside an instance loaded by Register,
//                      FALSE for everyone else (told apart by caller attribution).
//   GetSmstLocation    the SMST: a recognisable block (header signature "SMST",
//                      body filled with 0x5D); EFI_UNSUPPORTED outside SMM.
//   other members      EFI_UNSUPPORTED.
//
// Each member can be made to fail (fault injection). Installed on its own
// handle at construction.
//
// Trace kinds: smm.register {path, instance, status}, smm.register.return
// {instance, status}, smm.in-smm {inSmm, status}, smm.get-smst {smst, status},
// smm.unsupported. The SMRAM instance's own calls are attributed to "<Name>[smm]".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "efi/protocol/SmmBase.h"
#include "emu/Platform.h"

namespace emu {

class SmmBase : public Model {
 public:
  static constexpr uint32_t kSmstSignature = 0x54534D53;  // "SMST"
  static constexpr uint8_t kSmstFill = 0x5D;

  explicit SmmBase(Platform &p);
  ~SmmBase() override;

  // Fault injection: the member returns `status` without doing anything, for
  // the next `times` calls (-1: every call).
  void failRegister(EFI_STATUS status, int times = -1) { registerFault_ = {status, times}; }
  void failInSmm(EFI_STATUS status, int times = -1) { inSmmFault_ = {status, times}; }
  void failGetSmstLocation(EFI_STATUS status, int times = -1) { smstFault_ = {status, times}; }

  // Back door.
  struct Registration {
    std::string caller;             // instance that called Register
    std::vector<uint8_t> path;      // the path handed over, up to and including its end node
    const void *pathAddress = nullptr;
    bool pathWasLivePool = false;   // the path was live pool memory during the call
    EFI_HANDLE smmImage = nullptr;  // the SMRAM instance, if one was loaded
    EFI_STATUS status = EFI_SUCCESS;
  };
  const std::vector<Registration> &registrations() const { return registrations_; }
  bool isSmmInstance(const std::string &instance) const { return smmInstances_.count(instance) != 0; }
  const void *smst() const { return &smst_; }
  EFI_SMM_BASE_PROTOCOL *protocol() { return &iface_.proto; }
  EFI_HANDLE handle() const { return handle_; }
  // Called after Register has loaded the SMRAM instance and before its entry
  // point runs (a test may look at the fresh instance here).
  std::function<void(EFI_HANDLE smmImage)> onSmmImageLoaded;

 private:
  struct Fault {
    EFI_STATUS status;
    int times;
  };
  struct Iface {
    EFI_SMM_BASE_PROTOCOL proto;  // first: the interface pointer is the Iface pointer
    SmmBase *self;
  };
  struct Smst {
    EFI_TABLE_HEADER Hdr;
    uint8_t Body[232];
  };

  static SmmBase &of(EFI_SMM_BASE_PROTOCOL *This);
  std::optional<EFI_STATUS> takeFault(std::optional<Fault> &f, const char *member);

  static EFI_STATUS EFIAPI Register(EFI_SMM_BASE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                    VOID *SourceBuffer, UINTN SourceSize, EFI_HANDLE *ImageHandle,
                                    BOOLEAN LegacyIA32Binary);
  static EFI_STATUS EFIAPI InSmm(EFI_SMM_BASE_PROTOCOL *This, BOOLEAN *InSmm);
  static EFI_STATUS EFIAPI GetSmstLocation(EFI_SMM_BASE_PROTOCOL *This, EFI_SMM_SYSTEM_TABLE **Smst);
  static EFI_STATUS EFIAPI Unsupported();

  Platform &p_;
  Iface iface_{};
  EFI_HANDLE handle_ = nullptr;
  Smst smst_{};
  std::optional<Fault> registerFault_, inSmmFault_, smstFault_;
  std::vector<Registration> registrations_;
  std::set<std::string> smmInstances_;
};

}  // namespace emu
