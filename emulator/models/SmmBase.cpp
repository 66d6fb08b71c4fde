/*
 * Loads driver images a second time as SMM instances and answers differently depending on whether
 * such an instance is calling. Register copies and checks the device path, loads the image, enters
 * its instance name in smmInstances_ and only then starts it. InSmm and GetSmstLocation look the
 * current caller up in that set, so correct caller attribution is what makes them work. Register
 * also keeps a record of its calls, failed ones included, in registrations_.
 */
#include "SmmBase.h"

#include <cstring>

#include "emu/Guid.h"
#include "emu/ImageCalls.h"
#include "emu/Text.h"
#include "emu/UnsupportedMember.h"

namespace emu {

namespace {

// Longest path the model reads; a longer one is taken as malformed.
constexpr size_t kMaxPathBytes = 4096;

// When the path is malformed, bytes stops before the bad node while text ends with a marker saying
// what went wrong.
struct PathCopy {
  std::vector<uint8_t> bytes;  // up to and including the end node, or as far as it was sound
  std::string text;
  bool wellFormed = false;
};

// Reads the path node by node, never past a node's own length.
PathCopy readPath(const EFI_DEVICE_PATH_PROTOCOL *path) {
  PathCopy out;
  const auto *p = reinterpret_cast<const uint8_t *>(path);
  size_t at = 0;
  // Guarantees that the four header bytes lie within the limit before they are read; the limit
  // governs where a node may start.
  while (at + 4 <= kMaxPathBytes) {
    const uint8_t *node = p + at;
    // The length is little-endian and covers the header: bytes 14h 00h mean 20, a header plus a
    // 16-byte GUID. Reading single bytes avoids any alignment demand on the caller's path.
    const uint16_t len = static_cast<uint16_t>(node[2] | node[3] << 8);
    if (!out.text.empty()) out.text += "/";
    // Tested before the length, so an end node is accepted whatever its length field says, and
    // exactly four bytes are copied. An end node of another subtype does not stop the walk and is
    // copied like an ordinary node.
    if ((node[0] == END_DEVICE_PATH_TYPE || node[0] == 0xFF) && node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      out.bytes.insert(out.bytes.end(), node, node + 4);
      out.text += "End";
      out.wellFormed = true;
      return out;
    }
    // A length of 0 would leave the position unchanged and the loop would never end; 1 to 3 would
    // land inside the same header.
    if (len < 4) {
      out.text += "<malformed node>";
      return out;
    }
    out.bytes.insert(out.bytes.end(), node, node + len);
    EFI_GUID g{};
    if (node[0] == MEDIA_DEVICE_PATH && len >= 20) std::memcpy(&g, node + 4, sizeof g);
    if (node[0] == MEDIA_DEVICE_PATH && node[1] == MEDIA_PIWG_FW_VOL_DP && len >= 20)
      out.text += "Fv(" + toString(g) + ")";
    else if (node[0] == MEDIA_DEVICE_PATH && node[1] == MEDIA_PIWG_FW_FILE_DP && len >= 20)
      out.text += "FvFile(" + toString(g) + ")";
    else out.text += "Node(" + hex(node[0], 2) + "," + hex(node[1], 2) + ")";
    at += len;
  }
  out.text += "<too long>";
  return out;
}

// The image name whose file GUID is in the path's firmware-file node.
std::string imageNameFor(const Platform &p, const std::vector<uint8_t> &path) {
  // Walks the model's own copy, so bounds come from its size. The first available image with a
  // matching GUID wins, and an empty result means no file node matched.
  for (size_t at = 0; at + 4 <= path.size();) {
    const uint16_t len = static_cast<uint16_t>(path[at + 2] | path[at + 3] << 8);
    if (len < 4) break;
    if (path[at] == MEDIA_DEVICE_PATH && path[at + 1] == MEDIA_PIWG_FW_FILE_DP && len >= 20 && at + 20 <= path.size()) {
      EFI_GUID g;
      std::memcpy(&g, &path[at + 4], sizeof g);
      for (const auto &name : p.availableImages())
        if (Platform::imageFileGuid(name) == g) return name;
    }
    at += len;
  }
  return {};
}

}  // namespace

SmmBase::SmmBase(Platform &p) : p_(p) {
  // The members without an implementation are VOID pointers in this protocol structure, hence the
  // casts; each gets a stub that carries its own name.
  iface_.proto = EFI_SMM_BASE_PROTOCOL{
      .Register = hostEntry(Register),
      .UnRegister = reinterpret_cast<VOID *>(unsupportedMember<UntypedMember, "EFI_SMM_BASE_PROTOCOL.UnRegister">()),
      .Communicate = reinterpret_cast<VOID *>(unsupportedMember<UntypedMember, "EFI_SMM_BASE_PROTOCOL.Communicate">()),
      .RegisterCallback =
          reinterpret_cast<VOID *>(unsupportedMember<UntypedMember, "EFI_SMM_BASE_PROTOCOL.RegisterCallback">()),
      .InSmm = hostEntry(InSmm),
      .SmmAllocatePool =
          reinterpret_cast<VOID *>(unsupportedMember<UntypedMember, "EFI_SMM_BASE_PROTOCOL.SmmAllocatePool">()),
      .SmmFreePool = reinterpret_cast<VOID *>(unsupportedMember<UntypedMember, "EFI_SMM_BASE_PROTOCOL.SmmFreePool">()),
      .GetSmstLocation = hostEntry(GetSmstLocation),
  };
  iface_.model = this;
  smst_.Hdr = EFI_TABLE_HEADER{.Signature = kSmstSignature,
                               .Revision = 0x00010000,
                               .HeaderSize = sizeof(EFI_TABLE_HEADER),
                               .CRC32 = 0,
                               .Reserved = 0};
  // A pointer-sized field read from the body gives 5D5D5D5D5D5D5D5Dh rather than null, so use of
  // an unmodelled service is easy to recognise.
  std::memset(smst_.Body, kSmstFill, sizeof smst_.Body);
  p_.installProtocol(&handle_, gEfiSmmBaseProtocolGuid, &iface_.proto);
}

SmmBase::~SmmBase() = default;

EFI_STATUS EFIAPI SmmBase::Register(EFI_SMM_BASE_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath, VOID *SourceBuffer,
                                    UINTN SourceSize, EFI_HANDLE *ImageHandle, BOOLEAN LegacyIA32Binary) {
  SmmBase &m = Iface::of(This);
  Platform::CallerScope scope(m.p_, __builtin_return_address(0));
  Registration reg;
  reg.caller = m.p_.currentCaller();
  PathCopy path;
  // The path is copied and its pool state checked up front, because the image started below may
  // free that memory. pathAddress is therefore for comparison only; later readers should use the
  // copied bytes.
  if (FilePath != nullptr) {
    path = readPath(FilePath);
    reg.path = path.bytes;
    reg.pathAddress = FilePath;
    reg.pathWasLivePool = m.p_.isLivePool(FilePath);
  }
  // Common exit for calls that end before an image is loaded: it sets the status, traces with a
  // null instance and stores the record.
  auto finish = [&](EFI_STATUS s, const std::string &why) {
    reg.status = s;
    m.p_.trace().emit(
        "smm.register",
        "Register " + (FilePath ? path.text : "(no path)") + " -> " + statusName(s) + (why.empty() ? "" : ": " + why),
        {{"path", hexBytes(reg.path)}, {"instance", nullptr}, {"status", statusName(s)}});
    m.registrations_.push_back(reg);
    return s;
  };

  // Comes after the path was read, so an injected failure is still recorded with its path.
  if (auto f = m.registerFault_.check("SmmBase.Register")) return finish(*f, "injected");
  if (ImageHandle == nullptr || (FilePath == nullptr && SourceBuffer == nullptr))
    return finish(EFI_INVALID_PARAMETER, "no path or no image-handle address");
  if (SourceBuffer != nullptr || SourceSize != 0 || LegacyIA32Binary)
    return finish(EFI_UNSUPPORTED, "only native images named by a device path are loaded");
  // FilePath is not null here: a null one has already left through one of the two checks above.
  if (!path.wellFormed) return finish(EFI_INVALID_PARAMETER, "malformed device path");

  const std::string name = imageNameFor(m.p_, path.bytes);
  // An unknown file GUID does not end the call; the load is still tried, under the plain name
  // "smm", and its result decides. A known image "Foo" would be loaded as "Foo[smm]".
  EFI_HANDLE smmImage = m.p_.loadImageFromDevicePath(FilePath, name.empty() ? "smm" : name + "[smm]");
  if (smmImage == nullptr) return finish(EFI_NOT_FOUND, "no image at that path");
  const std::string instance = m.p_.image(smmImage)->instance;
  // Must precede startImage, since the entry point may call InSmm or GetSmstLocation straight away
  // and would otherwise be treated as an outside caller. The name stays in the set even if the
  // entry point fails.
  m.smmInstances_.insert(instance);
  reg.smmImage = smmImage;
  *ImageHandle = smmImage;
  // The status is null because the entry point has not run yet; the smm.register.return event
  // carries it.
  m.p_.trace().emit("smm.register", "Register " + path.text + ": " + instance + " loaded into SMRAM",
                    {{"path", hexBytes(reg.path)}, {"instance", instance}, {"status", nullptr}});

  if (m.onSmmImageLoaded) m.onSmmImageLoaded(smmImage);
  reg.status = m.p_.startImage(smmImage);
  m.p_.trace().emit("smm.register.return", "Register -> " + statusName(reg.status) + " (" + instance + " returned)",
                    {{"instance", instance}, {"status", statusName(reg.status)}});
  // Stored only after the entry point returns, so a Register call made from inside it is recorded
  // before this one. An error from the entry point is passed on, with *ImageHandle already
  // written.
  m.registrations_.push_back(reg);
  return reg.status;
}

EFI_STATUS EFIAPI SmmBase::InSmm(EFI_SMM_BASE_PROTOCOL *This, BOOLEAN *InSmm) {
  SmmBase &m = Iface::of(This);
  Platform::CallerScope scope(m.p_, __builtin_return_address(0));
  EFI_STATUS s = EFI_SUCCESS;
  bool answer = m.isSmmInstance(m.p_.currentCaller());
  // The injected fault is tested before the null check and so takes precedence. On either failure
  // *InSmm is not written and the trace shows null for the answer.
  if (auto f = m.inSmmFault_.check("SmmBase.InSmm")) {
    s = *f;
  } else if (InSmm == nullptr) {
    s = EFI_INVALID_PARAMETER;
  } else {
    *InSmm = answer ? TRUE : FALSE;
  }
  m.p_.trace().emit(
      "smm.in-smm", "InSmm -> " + statusName(s) + (s == EFI_SUCCESS ? (answer ? ", TRUE" : ", FALSE") : ""),
      {{"inSmm", s == EFI_SUCCESS ? nlohmann::json(answer) : nlohmann::json()}, {"status", statusName(s)}});
  return s;
}

// Hands out the address of a member of the model, so the pointer is good only while the model
// exists. A null Smst is reported before the caller is checked, so an outside caller passing null
// gets EFI_INVALID_PARAMETER, not EFI_UNSUPPORTED.
EFI_STATUS EFIAPI SmmBase::GetSmstLocation(EFI_SMM_BASE_PROTOCOL *This, EFI_SMM_SYSTEM_TABLE **Smst) {
  SmmBase &m = Iface::of(This);
  Platform::CallerScope scope(m.p_, __builtin_return_address(0));
  EFI_STATUS s = EFI_SUCCESS;
  if (auto f = m.smstFault_.check("SmmBase.GetSmstLocation")) {
    s = *f;
  } else if (Smst == nullptr) {
    s = EFI_INVALID_PARAMETER;
  } else if (!m.isSmmInstance(m.p_.currentCaller())) {
    s = EFI_UNSUPPORTED;  // the SMST is only handed out inside SMM
  } else {
    *Smst = reinterpret_cast<EFI_SMM_SYSTEM_TABLE *>(&m.smst_);
  }
  m.p_.trace().emit(
      "smm.get-smst",
      "GetSmstLocation -> " + statusName(s) +
          (s == EFI_SUCCESS ? ", SMST at " + hex(reinterpret_cast<uintptr_t>(&m.smst_)) : ""),
      {{"smst", s == EFI_SUCCESS ? nlohmann::json(reinterpret_cast<uintptr_t>(&m.smst_)) : nlohmann::json()},
       {"status", statusName(s)}});
  return s;
}

}  // namespace emu
