#include "FirmwareVolume.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "FvWalk.h"
#include "emu/Faults.h"
#include "emu/ImageCalls.h"
#include "emu/Text.h"
#include "emu/UnsupportedMember.h"

namespace emu {

namespace {

// The last volume built, with the files it was built from: each boot attaches
// a new volume with the same files, and builds its image only when they differ.
// A fuzz input changes them at every boot: the image is then built again in
// the storage of the last one when no volume still reads that (a fresh block
// of up to a few MiB a boot is the sanitizer's allocator mapping it and the
// kernel faulting it in page by page).
std::shared_ptr<const std::vector<uint8_t>> buildCached(const std::vector<fv::File> &files) {
  static std::mutex lock;
  static std::vector<fv::File> lastFiles;
  static std::shared_ptr<std::vector<uint8_t>> last;
  std::lock_guard<std::mutex> hold(lock);
  if (!last || lastFiles != files) {
    if (!last || last.use_count() > 1) last = std::make_shared<std::vector<uint8_t>>();
    fv::buildFvImage(files, *last);
    lastFiles = files;
  }
  return last;
}

// The storage of section bodies, kept from one volume to the next: a fuzz
// input replaces the files' bodies at every boot with up to 512 KiB each,
// which would otherwise be a fresh block of the sanitizer's allocator each
// time. A volume takes a body here when a file is added and gives its
// bodies back, cleared, when a file is replaced or removed and when it goes.
struct KeptBodies {
  std::mutex lock;
  std::vector<std::vector<uint8_t>> bodies;
};

KeptBodies &keptBodies() {
  static KeptBodies kept;
  return kept;
}

std::vector<uint8_t> takeBody(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> body;
  {
    auto &kept = keptBodies();
    std::lock_guard<std::mutex> hold(kept.lock);
    if (!kept.bodies.empty()) {
      body = std::move(kept.bodies.back());
      kept.bodies.pop_back();
    }
  }
  body.assign(bytes.begin(), bytes.end());
  return body;
}

void giveBodies(std::vector<fv::Section> &sections) {
  constexpr size_t kKept = 8;
  auto &kept = keptBodies();
  std::lock_guard<std::mutex> hold(kept.lock);
  for (auto &s : sections)
    if (kept.bodies.size() < kKept && s.body.capacity() > 0) {
      s.body.clear();
      kept.bodies.push_back(std::move(s.body));
    }
  sections.clear();
}

// A file's alignment attribute as the protocol reports it: a power of two.
EFI_FV_FILE_ATTRIBUTES alignmentAttribute(uint8_t ffsAttributes) {
  constexpr uint8_t kPowers[8] = {0, 4, 7, 9, 10, 12, 15, 16};
  return kPowers[(ffsAttributes & fv::kAttribAlignment) >> 3];
}

}  // namespace

FirmwareVolume::FirmwareVolume(Platform &p) : p_(p) {
  using P = EFI_FIRMWARE_VOLUME_PROTOCOL;
  iface_.proto = P{
      .GetVolumeAttributes =
          unsupportedMember<decltype(P::GetVolumeAttributes), "EFI_FIRMWARE_VOLUME_PROTOCOL.GetVolumeAttributes">(),
      .SetVolumeAttributes =
          unsupportedMember<decltype(P::SetVolumeAttributes), "EFI_FIRMWARE_VOLUME_PROTOCOL.SetVolumeAttributes">(),
      .ReadFile = hostEntry(ReadFile),
      .ReadSection = hostEntry(ReadSection),
      .WriteFile = unsupportedMember<decltype(P::WriteFile), "EFI_FIRMWARE_VOLUME_PROTOCOL.WriteFile">(),
      .GetNextFile = hostEntry(GetNextFile),
      .KeySize = sizeof(uint64_t),
      .ParentHandle = nullptr,
  };
  iface_.model = this;
  number_ = static_cast<unsigned>(p_.handlesWith(gEfiFirmwareVolumeProtocolGuid).size()) + 1;
  p_.installProtocol(&handle_, gEfiFirmwareVolumeProtocolGuid, &iface_.proto);
}

FirmwareVolume::~FirmwareVolume() {
  for (auto &f : files_) giveBodies(f.sections);
}

void FirmwareVolume::failLookup(FaultPlan plan) {
  p_.faults().failHandleProtocolLookup(handle_, gEfiFirmwareVolumeProtocolGuid, plan);
}

void FirmwareVolume::addFile(const EFI_GUID &name, std::vector<fv::Section> sections) {
  built_.reset();
  for (auto &f : files_)
    if (f.name == name) {
      giveBodies(f.sections);
      f.sections = std::move(sections);
      return;
    }
  files_.push_back({.name = name, .sections = std::move(sections)});
}

void FirmwareVolume::addRawFile(const EFI_GUID &name, std::span<const uint8_t> rawSection) {
  std::vector<fv::Section> sections;
  sections.push_back({.type = EFI_SECTION_RAW, .body = takeBody(rawSection)});
  addFile(name, std::move(sections));
}

void FirmwareVolume::removeFile(const EFI_GUID &name) {
  built_.reset();
  for (auto &f : files_)
    if (f.name == name) giveBodies(f.sections);
  std::erase_if(files_, [&](const fv::File &f) { return f.name == name; });
}

bool FirmwareVolume::hasFile(const EFI_GUID &name) const {
  return std::any_of(files_.begin(), files_.end(), [&](const fv::File &f) { return f.name == name; });
}

void FirmwareVolume::setImage(std::vector<uint8_t> bytes) { given_ = std::move(bytes); }

std::span<const uint8_t> FirmwareVolume::image() {
  if (given_) return *given_;
  if (!built_) built_ = buildCached(files_);
  return *built_;
}

EFI_STATUS FirmwareVolume::deliver(std::span<const uint8_t> bytes, VOID **Buffer, UINTN *BufferSize) {
  if (*Buffer == nullptr) {
    void *b = p_.allocatePool(EfiBootServicesData, bytes.size());
    if (b == nullptr) return EFI_OUT_OF_RESOURCES;
    if (!bytes.empty()) std::memcpy(b, bytes.data(), bytes.size());
    *Buffer = b;
    *BufferSize = bytes.size();
    return EFI_SUCCESS;
  }
  size_t n = std::min<size_t>(*BufferSize, bytes.size());
  if (n) std::memcpy(*Buffer, bytes.data(), n);
  *BufferSize = n;
  return n < bytes.size() ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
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
  if (NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr || AuthenticationStatus == nullptr) {
    st = EFI_INVALID_PARAMETER;
  } else if (auto f = m.readSectionFault_.check([&] {
               return "FirmwareVolume.ReadSection FV" + std::to_string(m.number_) + " " + guidName(r.file);
             })) {
    st = *f;
  } else {
    fv::FvWalk walk(m.image());
    fv::FileView file;
    std::span<const uint8_t> body;
    st = walk.find(*NameGuid, file);
    if (st == EFI_SUCCESS) st = fv::FvWalk::section(file.data, SectionType, SectionInstance, body);
    if (st == EFI_SUCCESS) {
      size = body.size();
      *AuthenticationStatus = 0;
      st = m.deliver(body, Buffer, BufferSize);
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

EFI_STATUS EFIAPI FirmwareVolume::ReadFile(EFI_FIRMWARE_VOLUME_PROTOCOL *This, CONST EFI_GUID *NameGuid, VOID **Buffer,
                                           UINTN *BufferSize, EFI_FV_FILETYPE *FoundType,
                                           EFI_FV_FILE_ATTRIBUTES *FileAttributes, UINT32 *AuthenticationStatus) {
  FirmwareVolume &m = Iface::of(This);
  Platform::CallerScope scope(m.p_, __builtin_return_address(0));
  EFI_GUID name = NameGuid ? *NameGuid : EFI_GUID{};
  EFI_STATUS st = EFI_SUCCESS;
  size_t size = 0;
  if (NameGuid == nullptr || BufferSize == nullptr || FoundType == nullptr || FileAttributes == nullptr ||
      AuthenticationStatus == nullptr) {
    st = EFI_INVALID_PARAMETER;
  } else {
    fv::FvWalk walk(m.image());
    fv::FileView file;
    st = walk.find(name, file);
    if (st == EFI_SUCCESS) {
      size = file.data.size();
      *FoundType = file.type;
      *FileAttributes = alignmentAttribute(file.attributes);
      *AuthenticationStatus = 0;
      if (Buffer == nullptr) *BufferSize = size;  // the size alone
      else st = m.deliver(file.data, Buffer, BufferSize);
    }
  }
  m.p_.trace().emit("fv.read-file",
                    "FV" + std::to_string(m.number_) + " ReadFile " + guidName(name) + " -> " + statusName(st) +
                        (st == EFI_SUCCESS ? ", " + std::to_string(size) + " bytes" : std::string()),
                    {{"volume", m.number_}, {"file", toString(name)}, {"status", statusName(st)}, {"size", size}});
  return st;
}

EFI_STATUS EFIAPI FirmwareVolume::GetNextFile(EFI_FIRMWARE_VOLUME_PROTOCOL *This, VOID *Key, EFI_FV_FILETYPE *FileType,
                                              EFI_GUID *NameGuid, EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size) {
  FirmwareVolume &m = Iface::of(This);
  Platform::CallerScope scope(m.p_, __builtin_return_address(0));
  EFI_STATUS st = EFI_SUCCESS;
  fv::FileView file;
  uint8_t wanted = FileType ? *FileType : 0;
  if (Key == nullptr || FileType == nullptr || NameGuid == nullptr || Attributes == nullptr || Size == nullptr) {
    st = EFI_INVALID_PARAMETER;
  } else {
    // The key: 0 before the first file, else one past the offset the walk goes on from.
    uint64_t key;
    std::memcpy(&key, Key, sizeof key);
    fv::FvWalk walk(m.image());
    size_t cursor = key == 0 ? walk.firstFile() : static_cast<size_t>(key - 1);
    while ((st = walk.next(cursor, file)) == EFI_SUCCESS && wanted != 0 && file.type != wanted) {
    }
    if (st == EFI_SUCCESS) {
      key = uint64_t{cursor} + 1;
      std::memcpy(Key, &key, sizeof key);
      *FileType = file.type;
      *NameGuid = file.name;
      *Attributes = alignmentAttribute(file.attributes);
      *Size = file.data.size();
    }
  }
  m.p_.trace().emit("fv.get-next-file",
                    "FV" + std::to_string(m.number_) + " GetNextFile type " + hex(wanted, 2) + " -> " + statusName(st) +
                        (st == EFI_SUCCESS ? ", " + guidName(file.name) : std::string()),
                    {{"volume", m.number_},
                     {"fileType", wanted},
                     {"file", st == EFI_SUCCESS ? toString(file.name) : std::string()},
                     {"status", statusName(st)},
                     {"size", st == EFI_SUCCESS ? file.data.size() : 0}});
  return st;
}

}  // namespace emu
