#include "LegacyBios.h"

#include <cstring>

#include "emu/Guid.h"
#include "emu/Text.h"

namespace emu {

namespace {

// Longest device path the model walks: a BBS path is 13 bytes; anything this
// long is malformed and is recorded as far as it was read.
constexpr size_t kMaxPathBytes = 4096;

std::string bbsTypeName(uint16_t type) {
  switch (type) {
    case BBS_FLOPPY: return "floppy";
    case BBS_HARDDISK: return "hard-disk";
    case BBS_CDROM: return "cd-rom";
    case BBS_PCMCIA: return "pcmcia";
    case BBS_USB: return "usb";
    case BBS_EMBED_NETWORK: return "network";
    case BBS_BEV_DEVICE: return "bev";
    case BBS_UNKNOWN: return "unknown";
    default: return "type " + hex(type, 4);
  }
}

}  // namespace

LegacyBios::LegacyBios(Platform &p) : p_(p) {
  iface_.proto = EFI_LEGACY_BIOS_PROTOCOL{
      .Int86 = Int86,
      .FarCall86 = FarCall86,
      .CheckPciRom = CheckPciRom,
      .InstallPciRom = InstallPciRom,
      .LegacyBoot = LegacyBoot,
      .UpdateKeyboardLedStatus = UpdateKeyboardLedStatus,
      .GetBbsInfo = GetBbsInfo,
      .ShadowAllLegacyOproms = ShadowAllLegacyOproms,
      .PrepareToBootEfi = PrepareToBootEfi,
      .GetLegacyRegion = GetLegacyRegion,
      .CopyLegacyRegion = CopyLegacyRegion,
      .BootUnconventionalDevice = BootUnconventionalDevice,
  };
  iface_.self = this;
  registerGuidName(gEfiLegacyBiosProtocolGuid, "EFI_LEGACY_BIOS_PROTOCOL");
  p_.installProtocol(&handle_, gEfiLegacyBiosProtocolGuid, &iface_.proto);
}

LegacyBios::~LegacyBios() = default;

LegacyBios &LegacyBios::of(EFI_LEGACY_BIOS_PROTOCOL *This) {
  // The interface is the first member of Iface.
  return *reinterpret_cast<Iface *>(This)->self;
}

size_t LegacyBios::addBbsEntry(uint16_t deviceType, uint16_t bootPriority) {
  BBS_TABLE e{};
  e.BootPriority = bootPriority;
  e.DeviceType = deviceType;
  bbs_.push_back(e);
  return bbs_.size() - 1;
}

// ---------------------------------------------------------------------------
// BBS table and legacy boot

EFI_STATUS EFIAPI LegacyBios::GetBbsInfo(EFI_LEGACY_BIOS_PROTOCOL *This, UINT16 *HddCount, HDD_INFO **HddInfo,
                                         UINT16 *BbsCount, BBS_TABLE **BbsTable) {
  LegacyBios &m = of(This);
  Platform::CallerScope scope(m.p_, __builtin_return_address(0));
  EFI_STATUS status = m.getBbsInfoStatus_;
  if (status == EFI_SUCCESS) {
    if (HddCount) *HddCount = 0;
    if (HddInfo) *HddInfo = nullptr;
    if (BbsCount) *BbsCount = static_cast<UINT16>(m.bbs_.size());
    if (BbsTable) *BbsTable = m.bbs_.empty() ? nullptr : m.bbs_.data();
  }
  m.p_.trace().emit("csm.get-bbs-info",
                    "GetBbsInfo -> " + statusName(status) + ", " + std::to_string(m.bbs_.size()) + " BBS entries",
                    {{"status", statusName(status)}, {"count", m.bbs_.size()}});
  return status;
}

EFI_STATUS EFIAPI LegacyBios::LegacyBoot(EFI_LEGACY_BIOS_PROTOCOL *This, BBS_BBS_DEVICE_PATH *BootOption,
                                         UINT32 LoadOptionsSize, VOID *LoadOptions) {
  LegacyBios &m = of(This);
  Platform::CallerScope scope(m.p_, __builtin_return_address(0));
  BootCall call;
  call.loadOptionsSize = LoadOptionsSize;
  call.loadOptions = LoadOptions != nullptr;
  call.image = m.p_.currentCaller();

  // Walk the path node by node, never past a node's own length.
  std::string text = "LegacyBoot ";
  if (BootOption == nullptr) {
    text += "(no device path)";
  } else {
    const uint8_t *path = reinterpret_cast<const uint8_t *>(BootOption);
    size_t at = 0;
    bool first = true;
    while (at + 4 <= kMaxPathBytes) {
      const uint8_t *node = path + at;
      uint16_t len = static_cast<uint16_t>(node[2] | node[3] << 8);
      if (len < 4) {
        call.path.insert(call.path.end(), node, node + 4);
        text += "<malformed node>";
        break;
      }
      call.path.insert(call.path.end(), node, node + len);
      uint8_t type = node[0] & 0x7F, sub = node[1];
      if (!first) text += "/";
      if (type == END_DEVICE_PATH_TYPE && sub == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
        call.endNode = true;
        text += "End";
        break;
      }
      if (first && type == BBS_DEVICE_PATH && sub == BBS_BBS_DP && len >= 8) {
        call.bbsNode = true;
        std::memcpy(&call.deviceType, node + 4, 2);
        std::memcpy(&call.statusFlag, node + 6, 2);
        text += "BBS(" + bbsTypeName(call.deviceType) + ", status " + hex(call.statusFlag, 4) + ")";
      } else {
        text += "Node(" + hex(type, 2) + "," + hex(sub, 2) + ")";
      }
      first = false;
      at += len;
    }
  }
  call.returned = m.legacyBootStatus_;
  text += ", " + std::to_string(LoadOptionsSize) + " bytes of load options -> " + statusName(call.returned);
  m.p_.trace().emit("csm.legacy-boot", text,
                    {{"status", statusName(call.returned)},
                     {"path", hexBytes(call.path)},
                     {"bbs", call.bbsNode},
                     {"deviceType", call.deviceType},
                     {"statusFlag", call.statusFlag},
                     {"end", call.endNode},
                     {"loadOptionsSize", LoadOptionsSize}});
  m.boots_.push_back(call);
  // The CSM announces the legacy boot to the platform just before it leaves.
  if (call.returned == EFI_SUCCESS && m.signalGroup_) m.p_.signalGroup(gEfiEventLegacyBootGuid);
  return call.returned;
}

// ---------------------------------------------------------------------------
// Members the drivers do not use

BOOLEAN EFIAPI LegacyBios::Int86(EFI_LEGACY_BIOS_PROTOCOL *, UINT8, EFI_IA32_REGISTER_SET *) { return TRUE; }

BOOLEAN EFIAPI LegacyBios::FarCall86(EFI_LEGACY_BIOS_PROTOCOL *, UINT16, UINT16, EFI_IA32_REGISTER_SET *, VOID *,
                                     UINTN) {
  return TRUE;
}

EFI_STATUS EFIAPI LegacyBios::CheckPciRom(EFI_LEGACY_BIOS_PROTOCOL *, EFI_HANDLE, VOID **, UINTN *, UINTN *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI LegacyBios::InstallPciRom(EFI_LEGACY_BIOS_PROTOCOL *, EFI_HANDLE, VOID **, UINTN *, UINT8 *,
                                            UINT8 *, VOID **, UINT32 *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI LegacyBios::UpdateKeyboardLedStatus(EFI_LEGACY_BIOS_PROTOCOL *, UINT8) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI LegacyBios::ShadowAllLegacyOproms(EFI_LEGACY_BIOS_PROTOCOL *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI LegacyBios::PrepareToBootEfi(EFI_LEGACY_BIOS_PROTOCOL *, UINT16 *, BBS_TABLE **) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI LegacyBios::GetLegacyRegion(EFI_LEGACY_BIOS_PROTOCOL *, UINTN, UINTN, UINTN, VOID **) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI LegacyBios::CopyLegacyRegion(EFI_LEGACY_BIOS_PROTOCOL *, UINTN, VOID *, VOID *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI LegacyBios::BootUnconventionalDevice(EFI_LEGACY_BIOS_PROTOCOL *, UINT32, UINTN, VOID *, VOID *) {
  return EFI_UNSUPPORTED;
}

}  // namespace emu
