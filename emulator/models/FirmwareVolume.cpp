#include "FirmwareVolume.h"

#include <algorithm>
#include <cstring>

#include "emu/Faults.h"
#include "emu/ImageCalls.h"
#include "emu/Text.h"
#include "emu/UnsupportedMember.h"

namespace emu {

FirmwareVolume::FirmwareVolume(Platform &p) : p_(p) {
  using P = EFI_FIRMWARE_VOLUME_PROTOCOL;
  iface_.proto = P{
      .GetVolumeAttributes =
          unsupportedMember<decltype(P::GetVolumeAttributes), "EFI_FIRMWARE_VOLUME_PROTOCOL.GetVolumeAttributes">(),
      .SetVolumeAttributes =
          unsupportedMember<decltype(P::SetVolumeAttributes), "EFI_FIRMWARE_VOLUME_PROTOCOL.SetVolumeAttributes">(),
      .ReadFile = unsupportedMember<decltype(P::ReadFile), "EFI_FIRMWARE_VOLUME_PROTOCOL.ReadFile">(),
      .ReadSection = hostEntry(ReadSection),
      .WriteFile = unsupportedMember<decltype(P::WriteFile), "EFI_FIRMWARE_VOLUME_PROTOCOL.WriteFile">(),
      .GetNextFile = unsupportedMember<decltype(P::GetNextFile), "EFI_FIRMWARE_VOLUME_PROTOCOL.GetNextFile">(),
      .KeySize = 0,
      .ParentHandle = nullptr,
  };
  iface_.model = this;
  number_ = static_cast<unsigned>(p_.handlesWith(gEfiFirmwareVolumeProtocolGuid).size()) + 1;
  p_.installProtocol(&handle_, gEfiFirmwareVolumeProtocolGuid, &iface_.proto);
}

FirmwareVolume::~FirmwareVolume() = default;

void FirmwareVolume::failLookup(FaultPlan plan) {
  p_.faults().failHandleProtocolLookup(handle_, gEfiFirmwareVolumeProtocolGuid, plan);
}

EFI_STATUS EFIAPI FirmwareVolume::ReadSection(EFI_FIRMWARE_VOLUME_PROTOCOL *This, CONST EFI_GUID *NameGuid,
                                              EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer,
                                              UINTN *BufferSize, UINT32 *AuthenticationStatus) {
  FirmwareVolume &m = Iface::of(This);
  Platform::CallerScope scope(m.p_, __builtin_return_address(0));
  Read r;
  if (NameGuid) r.file = *NameGuid;
  r.sectionType = SectionType;
  r.instance = SectionInstance;
  r.image = m.p_.currentCaller();
  EFI_STATUS st = EFI_SUCCESS;
  size_t size = 0;
  auto it = NameGuid ? m.files_.find(*NameGuid) : m.files_.end();
  if (NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr || AuthenticationStatus == nullptr) {
    st = EFI_INVALID_PARAMETER;
  } else if (auto f = m.readSectionFault_.check([&] {
               return "FirmwareVolume.ReadSection FV" + std::to_string(m.number_) + " " + guidName(r.file);
             })) {
    st = *f;
  } else if (it == m.files_.end() || SectionType != EFI_SECTION_RAW || SectionInstance != 0) {
    st = EFI_NOT_FOUND;
  } else {
    const auto &raw = it->second;
    size = raw.size();
    *AuthenticationStatus = 0;
    if (*Buffer == nullptr) {
      void *b = m.p_.allocatePool(EfiBootServicesData, raw.size());
      if (b == nullptr) {
        st = EFI_OUT_OF_RESOURCES;
      } else {
        if (!raw.empty()) std::memcpy(b, raw.data(), raw.size());
        *Buffer = b;
        *BufferSize = raw.size();
      }
    } else {
      size_t n = std::min<size_t>(*BufferSize, raw.size());
      if (n) std::memcpy(*Buffer, raw.data(), n);
      if (n < raw.size()) st = EFI_WARN_BUFFER_TOO_SMALL;
      *BufferSize = n;
    }
  }
  r.returned = st;
  m.reads_.push_back(r);
  m.p_.trace().emit("fv.read-section",
                    "FV" + std::to_string(m.number_) + " ReadSection " + guidName(r.file) + " type " +
                        hex(SectionType, 2) + " instance " + std::to_string(SectionInstance) + " -> " + statusName(st) +
                        (st == EFI_SUCCESS ? ", " + std::to_string(size) + " bytes" : std::string()),
                    {{"volume", m.number_},
                     {"file", toString(r.file)},
                     {"sectionType", SectionType},
                     {"instance", SectionInstance},
                     {"status", statusName(st)},
                     {"size", size}});
  if (st == EFI_SUCCESS) {
    if (auto hook = m.afterRead_.find(r.file); hook != m.afterRead_.end()) {
      auto fn = std::move(hook->second);
      m.afterRead_.erase(hook);
      fn();
    }
  }
  return st;
}

}  // namespace emu
