// Platform life cycle, the firmware tables, caller attribution, violations and
// the non-volatile state. The services live in the other files of this folder.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "PlatformImpl.h"
#include "emu/ImageCalls.h"
#include "hw/PciMechanism1.h"

#ifndef EMU_DEFAULT_IMAGE_DIR
// Used only when the build does not define the macro. It is a relative path, so it resolves
// against the process's working directory.
#define EMU_DEFAULT_IMAGE_DIR "images"
#endif

namespace emu {

namespace {
// Set before the Impl is built and cleared after it is gone, so current() also works during init()
// and shutdown().
Platform *gCurrent = nullptr;

// Explicit option first, then the environment, then the build default. A variable that is set but
// empty counts as unset.
std::string chooseImageDir(const PlatformOptions &o) {
  if (!o.imageDir.empty()) return o.imageDir;
  if (const char *env = std::getenv("FWSIM_IMAGE_DIR"); env != nullptr && *env != '\0') return env;
  return EMU_DEFAULT_IMAGE_DIR;
}
}  // namespace

Platform::Impl::Impl(Platform &s, PlatformOptions opts)
    : self(s), options(std::move(opts)), io(s, trace), mmio(s, trace), pci(s, trace) {
  imageDir = chooseImageDir(options);
  chooseEfiImages(options, kind, efiImageDir);
  guard = choosePoolGuard(options, kind);
  trace.boot = options.boot;
  trace.keepRecords = options.keepRecords;
  trace.currentImage = [this] { return currentCallerName(); };
  BootSpares &spares = BootSpares::kept();
  handles.swap(spares.handleList);
  events.swap(spares.eventList);
  registrations.swap(spares.registrationList);
  variables.swapList(spares.variableList);
  faults.swapPointList(spares.pointList);
  configTable.swap(spares.configList);
}

Platform::Impl::~Impl() {
  BootSpares &spares = BootSpares::kept();
  spares.giveBack(handles, events, registrations);
  spares.giveBackBlocks(blocks);
  // Cleared here, so the next boot takes them empty; their storage stays.
  variables.swapList(spares.variableList);
  spares.variableList.clear();
  faults.swapPointList(spares.pointList);
  spares.pointList.clear();
  configTable.swap(spares.configList);
  spares.configList.clear();
}

void Platform::Impl::init() {
  mapMemory();
  for (const auto &v : options.nv.variables) {
    variables.set(v.name, v.guid, v.attributes, v.data);
  }
  blobs = options.nv.blobs;
  buildTables();
  buildHobList();
  mechanism1 = makeMechanism1(self, pci);
  io.map(PCI_CONFIG_ADDRESS_PORT, 8, mechanism1.get(), "pci-mechanism1");
  fillHostHooks(hooks, self);

  // The firmware volume the images come from: a handle with its device path.
  std::vector<uint8_t> path(sizeof(MEDIA_FW_VOL_DEVICE_PATH) + 4);
  MEDIA_FW_VOL_DEVICE_PATH node{
      .Header = {.Type = MEDIA_DEVICE_PATH, .SubType = MEDIA_PIWG_FW_VOL_DP, .Length = {sizeof node, 0}},
      .FvName = Platform::firmwareVolumeGuid()};
  std::memcpy(path.data(), &node, sizeof node);
  const uint8_t end[4] = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  std::memcpy(path.data() + sizeof node, end, 4);
  fvPath = keepPath(std::move(path));
  install(&fvHandle, gEfiDevicePathProtocolGuid, const_cast<EFI_DEVICE_PATH_PROTOCOL *>(fvPath), false);
}

void Platform::Impl::shutdown() {
  // Nobody can ask for violations found now: they go to the trace and to stderr.
  size_t before = violations.size();
  // `before` separates old violations from new ones: with 3 recorded earlier and 5 afterwards,
  // only indexes 3 and 4 are printed. The checks come before the unloading and unmapping because
  // they need the pool memory still in place.
  checkAll();
  for (size_t i = before; i < violations.size(); ++i) {
    std::fprintf(stderr, "emu::Platform: at shutdown: %s by %s: %s\n", violations[i].kind.c_str(),
                 violations[i].image.c_str(), violations[i].message.c_str());
  }
  unloadAll();
  unmapMemory();
}

// The returned pointer stays good when `devicePaths` grows: the inner vectors are moved, and their
// heap buffers keep their addresses.
const EFI_DEVICE_PATH_PROTOCOL *Platform::Impl::keepPath(std::vector<uint8_t> bytes) {
  devicePaths.push_back(std::move(bytes));
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(devicePaths.back().data());
}

// ---------------------------------------------------------------------------
// Firmware tables

namespace {
// Every member of a service table after its header is a function: each is
// handed out through its stub (emu/ImageCalls.h).
template <class Table>
void hostEntries(Table &t) {
  static_assert((sizeof t - sizeof(EFI_TABLE_HEADER)) % sizeof(void *) == 0);
  auto *member = reinterpret_cast<void **>(reinterpret_cast<uint8_t *>(&t) + sizeof(EFI_TABLE_HEADER));
  for (size_t i = 0; i < (sizeof t - sizeof(EFI_TABLE_HEADER)) / sizeof(void *); ++i)
    if (member[i] != nullptr) member[i] = hostEntryStub(member[i]);
}
}  // namespace

void Platform::Impl::buildTables() {
  // The services are the same functions at every boot: their entry stubs are
  // looked up once per process, not once per member and boot.
  static const EFI_BOOT_SERVICES kBootServices = [] {
    EFI_BOOT_SERVICES t{};
    fillBootServices(t);
    hostEntries(t);
    return t;
  }();
  static const EFI_RUNTIME_SERVICES kRuntimeServices = [] {
    EFI_RUNTIME_SERVICES t{};
    fillRuntimeServices(t);
    hostEntries(t);
    return t;
  }();
  static void *const kUnsupported = hostEntryStub(reinterpret_cast<void *>(&UnsupportedService));
  bootServices = kBootServices;
  bootServices.Hdr = {.Signature = EFI_BOOT_SERVICES_SIGNATURE,
                      .Revision = (2u << 16) | 70u,
                      .HeaderSize = sizeof(EFI_BOOT_SERVICES),
                      .CRC32 = 0,
                      .Reserved = 0};
  runtimeServices = kRuntimeServices;
  runtimeServices.Hdr = {.Signature = EFI_RUNTIME_SERVICES_SIGNATURE,
                         .Revision = (2u << 16) | 70u,
                         .HeaderSize = sizeof(EFI_RUNTIME_SERVICES),
                         .CRC32 = 0,
                         .Reserved = 0};
  systemTable.Hdr = {.Signature = EFI_SYSTEM_TABLE_SIGNATURE,
                     .Revision = (2u << 16) | 70u,
                     .HeaderSize = sizeof(EFI_SYSTEM_TABLE),
                     .CRC32 = 0,
                     .Reserved = 0};
  systemTable.FirmwareVendor = firmwareVendor.data();
  systemTable.FirmwareRevision = 0x00010000;
  systemTable.RuntimeServices = &runtimeServices;
  systemTable.BootServices = &bootServices;
  systemTable.NumberOfTableEntries = 0;
  systemTable.ConfigurationTable = nullptr;

  // A DXE services table that identifies itself; its services are not provided.
  dxeServices.Hdr = {.Signature = 0x565245535F455844ULL,  // "DXE_SERV"
                     .Revision = (1u << 16) | 0u,
                     .HeaderSize = sizeof dxeServices,
                     .CRC32 = 0,
                     .Reserved = 0};
  for (auto &s : dxeServices.Services) s = kUnsupported;
  dxeServices.Hdr.CRC32 = crc32Of(&dxeServices, sizeof dxeServices);
  configTable.reserve(32);
  installConfigTable(&gEfiDxeServicesTableGuid, &dxeServices);
  updateTableCrcs();
}

void Platform::Impl::updateTableCrcs() {
  systemTable.NumberOfTableEntries = configTable.size();
  systemTable.ConfigurationTable = configTable.empty() ? nullptr : configTable.data();
  // Each CRC field lies inside the bytes being summed, so it must be zero during the calculation.
  // Call this function after any change to one of the three tables or to `configTable`.
  for (auto *h : {&bootServices.Hdr, &runtimeServices.Hdr, &systemTable.Hdr}) h->CRC32 = 0;
  bootServices.Hdr.CRC32 = crc32Of(&bootServices, sizeof bootServices);
  runtimeServices.Hdr.CRC32 = crc32Of(&runtimeServices, sizeof runtimeServices);
  systemTable.Hdr.CRC32 = crc32Of(&systemTable, sizeof systemTable);
}

EFI_STATUS Platform::Impl::installConfigTable(const EFI_GUID *guid, void *table) {
  EFI_STATUS st = EFI_SUCCESS;
  std::string action;
  if (guid == nullptr) {
    st = EFI_INVALID_PARAMETER;
    action = "install";
  } else {
    auto it = std::find_if(configTable.begin(), configTable.end(),
                           [&](const EFI_CONFIGURATION_TABLE &e) { return e.VendorGuid == *guid; });
    if (table == nullptr) {
      action = "remove";
      if (it == configTable.end()) st = EFI_NOT_FOUND;
      else configTable.erase(it);
    } else if (it != configTable.end()) {
      action = "replace";
      it->VendorTable = table;
    } else {
      action = "install";
      configTable.push_back({.VendorGuid = *guid, .VendorTable = table});
    }
    updateTableCrcs();
  }
  if (tracing("config.install")) {
    TraceData data = {
        {"guid", guid}, {"table", reinterpret_cast<uintptr_t>(table)}, {"action", action}, {"status", statusName(st)}};
    emit("config.install",
         (guid ? guidText(*guid) : std::string("(null GUID)")) + " " + action + " " + ptrText(table) + " -> " +
             statusName(st),
         std::move(data));
  }
  // UEFI signals the event group named by the table's GUID when it changes.
  if (st == EFI_SUCCESS) signalGroupMembers(*guid);
  return st;
}

// ---------------------------------------------------------------------------
// Caller attribution

std::string_view Platform::Impl::currentCallerName() const {
  for (const CallerFrame *f = callers; f != nullptr; f = f->outer) {
    const Image *img = f->image != nullptr ? f->image : f->code != nullptr ? loadedImageAt(f->code) : nullptr;
    if (img != nullptr) return img->instance;
    if (f->name != nullptr && !f->name->empty()) return *f->name;
  }
  return "platform";
}

std::string Platform::Impl::currentCaller() const { return std::string(currentCallerName()); }

std::string Platform::Impl::imageAt(const void *address) const {
  const Image *img = loadedImageAt(address);
  return img != nullptr ? img->instance : std::string();
}

const Platform::Image *Platform::Impl::loadedImageAt(const void *address) const {
  auto a = reinterpret_cast<uintptr_t>(address);
  // The range is half open: with base 0x1000 and size 0x1000, 0x1FFF is inside and 0x2000 is not.
  // An image with neither `dl` nor `pe` set counts as not loaded, whatever its base says.
  auto holds = [a](const Image &img) {
    return (img.dl != nullptr || img.pe) && a >= img.base && a < img.base + img.size;
  };
  // Every service call and port access asks, nearly always from the image
  // asked for last. Images are never freed during a boot, so the pointer
  // stays good; whether it is still loaded is asked again.
  if (lastImage != nullptr && holds(*lastImage)) return lastImage;
  for (const auto &img : images) {
    // Only a hit updates the cache; a miss leaves the previous image remembered.
    if (holds(*img)) return lastImage = img.get();
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Violations and trace

void Platform::Impl::violation(std::string kind, std::string message) {
  // emit() is given copies of the strings, because they are moved into the stored record only
  // afterwards.
  std::string who = currentCaller();
  emit("violation", kind + ": " + message, {{"violation", kind}, {"message", message}});
  violations.push_back({.kind = std::move(kind), .message = std::move(message), .image = std::move(who)});
}

void Platform::Impl::emit(std::string kind, std::string text, TraceData data) {
  trace.emit(std::move(kind), std::move(text), std::move(data));
}

// ---------------------------------------------------------------------------
// Platform (public API)

Platform::Platform(PlatformOptions options) {
  // Checked before anything is changed, so a refused second platform leaves the living one
  // untouched.
  if (gCurrent != nullptr) {
    throw std::logic_error(
        "emu::Platform: a platform is already alive; one boot at a time (destroy it before starting the next)");
  }
  gCurrent = this;
  try {
    // Two steps on purpose: init() runs code that reaches the Impl through the Platform, so impl_
    // must already be assigned.
    impl_ = std::make_unique<Impl>(*this, std::move(options));
    impl_->init();
  } catch (...) {
    // ~Platform does not run when its constructor throws, and the Impl's defaulted destructor does
    // not unmap memory. impl_ is null if the Impl's own constructor threw.
    if (impl_) impl_->unmapMemory();
    impl_.reset();
    gCurrent = nullptr;
    throw;
  }
}

Platform::~Platform() {
  // Models go first, the last attached first: a model may still use one it
  // was attached to (the ASF controller detaches from the SMBus).
  while (!models_.empty()) models_.pop_back();
  // Runs while impl_ and gCurrent are still set, since unloading and checking may call back into
  // the platform.
  impl_->shutdown();
  impl_.reset();
  gCurrent = nullptr;
}

Platform &Platform::current() {
  if (gCurrent == nullptr) {
    throw std::logic_error("emu::Platform::current(): no platform is alive");
  }
  return *gCurrent;
}

// The tables live inside the Impl, so these pointers keep their value for the platform's whole
// life and dangle after it.
EFI_SYSTEM_TABLE *Platform::systemTable() { return &impl_->systemTable; }
EFI_BOOT_SERVICES *Platform::bootServices() { return &impl_->bootServices; }
EFI_RUNTIME_SERVICES *Platform::runtimeServices() { return &impl_->runtimeServices; }
Trace &Platform::trace() { return impl_->trace; }
IoBus &Platform::io() { return impl_->io; }
MmioBus &Platform::mmio() { return impl_->mmio; }
PciBus &Platform::pci() { return impl_->pci; }
Faults &Platform::faults() { return impl_->faults; }
VariableStore &Platform::variables() { return impl_->variables; }
HobList &Platform::hobs() { return impl_->hobs; }
uint32_t Platform::boot() const { return impl_->options.boot; }
const PlatformOptions &Platform::options() const { return impl_->options; }
const std::string &Platform::imageDir() const { return impl_->imageDir; }

std::string Platform::imageAt(const void *codeAddress) const { return impl_->imageAt(codeAddress); }
std::string Platform::currentCaller() const { return impl_->currentCaller(); }

Platform::CallerScope::CallerScope(Platform &p, const void *returnAddress) : p_(p) {
  frame_.outer = p.impl_->callers;
  frame_.image = p.impl_->loadedImageAt(hostEntryCaller(returnAddress));
  p.impl_->callers = &frame_;
}
Platform::CallerScope::CallerScope(Platform &p, std::string name)
    : p_(p), name_(std::make_unique<const std::string>(std::move(name))) {
  frame_.outer = p.impl_->callers;
  frame_.name = name_.get();
  p.impl_->callers = &frame_;
}
Platform::CallerScope::~CallerScope() { p_.impl_->callers = frame_.outer; }

namespace {
const std::string kPlatformName = "platform";
}

CodeScope::CodeScope(PlatformImpl &impl, const void *code) : impl_(impl) {
  frame_.outer = impl.callers;
  frame_.image = impl.loadedImageAt(code);
  if (frame_.image == nullptr) frame_.name = &kPlatformName;
  impl.callers = &frame_;
}
CodeScope::CodeScope(PlatformImpl &impl, const Platform::Image &image) : impl_(impl) {
  frame_.outer = impl.callers;
  frame_.image = &image;
  impl.callers = &frame_;
}
CodeScope::~CodeScope() { impl_.callers = frame_.outer; }

EFI_STATUS Platform::installConfigurationTable(const EFI_GUID &guid, void *table) {
  return impl_->installConfigTable(&guid, table);
}

NvStore Platform::nvSnapshot() const {
  NvStore nv;
  for (const auto &v : impl_->variables.all()) {
    // Volatile variables are dropped here, as a reset would drop them; blobs are copied without
    // any filter.
    if ((v.attributes & EFI_VARIABLE_NON_VOLATILE) != 0) nv.variables.push_back(v);
  }
  nv.blobs = impl_->blobs;
  return nv;
}

// The first use of a key creates an empty blob, which later snapshots then include. The reference
// stays valid while other keys are added.
std::vector<uint8_t> &Platform::nvBlob(const std::string &key) { return impl_->blobs[key]; }

void Platform::violation(std::string kind, std::string message) {
  impl_->violation(std::move(kind), std::move(message));
}
const std::vector<Violation> &Platform::violations() const { return impl_->violations; }

std::vector<Violation> Platform::takeViolations(const std::string &kind) {
  std::vector<Violation> taken, kept;
  // Both lists keep their original order: from A, B, A, taking A returns the two A records and
  // leaves B. The elements are moved out, so the old list must be replaced by `kept`.
  for (auto &v : impl_->violations) (v.kind == kind ? taken : kept).push_back(std::move(v));
  impl_->violations = std::move(kept);
  return taken;
}

}  // namespace emu
