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
// Register, InSmm and GetSmstLocation can be made to fail (fault points
// "SmmBase.Register", "SmmBase.InSmm", "SmmBase.GetSmstLocation"): the member
// returns the status without doing anything. Installed on its own handle at
// construction.
//
// Trace kinds: smm.register {path, instance, status}, smm.register.return
// {instance, status}, smm.in-smm {inSmm, status}, smm.get-smst {smst, status}.
// The SMRAM instance's own calls are attributed to "<Name>[smm]".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "efi/protocol/SmmBase.h"
#include "emu/BoundProtocol.h"
#include "emu/FaultPoint.h"
#include "emu/Platform.h"

namespace emu {

class SmmBase : public Model {
 public:
  static constexpr uint32_t kSmstSignature = 0x54534D53;  // "SMST"
  static constexpr uint8_t kSmstFill = 0x5D;

  explicit SmmBase(Platform &p);
  ~SmmBase() override;

  // Fault injection: the member returns the plan's status without doing anything.
  void failRegister(FaultPlan plan) { registerFault_.arm(plan); }
  void failInSmm(FaultPlan plan) { inSmmFault_.arm(plan); }
  void failGetSmstLocation(FaultPlan plan) { smstFault_.arm(plan); }

  // Back door.
  struct Registration {
    std::string caller;         // instance that called Register
    std::vector<uint8_t> path;  // the path handed over, up to and including its end node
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
  struct Smst {
    EFI_TABLE_HEADER Hdr;
    uint8_t Body[232];
  };

  using Iface = BoundProtocol<EFI_SMM_BASE_PROTOCOL, SmmBase>;

  static EFI_STATUS EFIAPI Register(EFI_SMM_BASE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath, VOID *SourceBuffer,
                                    UINTN SourceSize, EFI_HANDLE *ImageHandle, BOOLEAN LegacyIA32Binary);
  static EFI_STATUS EFIAPI InSmm(EFI_SMM_BASE_PROTOCOL *This, BOOLEAN *InSmm);
  static EFI_STATUS EFIAPI GetSmstLocation(EFI_SMM_BASE_PROTOCOL *This, EFI_SMM_SYSTEM_TABLE **Smst);

  Platform &p_;
  Iface iface_{};
  EFI_HANDLE handle_ = nullptr;
  Smst smst_{};
  FaultPoint registerFault_{p_, "SmmBase.Register"};
  FaultPoint inSmmFault_{p_, "SmmBase.InSmm"};
  FaultPoint smstFault_{p_, "SmmBase.GetSmstLocation"};
  std::vector<Registration> registrations_;
  std::set<std::string> smmInstances_;
};

}  // namespace emu
