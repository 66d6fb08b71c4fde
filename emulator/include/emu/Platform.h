// The emulated UEFI/PI platform: core services (protocol database, events and
// TPLs, pool, variables, HOBs, configuration table), buses, the image loader,
// the trace and fault injection. Tests and the scenario runner drive it through
// this API; device and service models attach to it.
//
// One Platform is one boot. A simulated reboot is a new Platform constructed
// with the previous one's non-volatile store (nvSnapshot()).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "efi/Efi.h"
#include "emu/Bus.h"
#include "emu/Guid.h"
#include "emu/NvStore.h"
#include "emu/Trace.h"

namespace emu {

// Something a driver did that real firmware or hardware would not tolerate
// (pool overrun, double free, unclaimed bus access in strict mode, a model's
// own rule broken...). Tests fail on any violation they did not expect.
struct Violation {
  std::string kind;     // e.g. "pool.overrun", "pool.double-free", "bus.unclaimed", "nic.lock-not-held"
  std::string message;  // one line for people
  std::string image;    // who caused it
};

// A model attached to the platform and owned by it. Models are destroyed
// before the platform's core (so they may still use it in their destructor).
class Model {
 public:
  virtual ~Model() = default;
};

// The two builds of a driver image: the host build's shared object, or the
// PE32+ file the firmware build ships (its port and MMIO accesses trapped, see
// emu/ImageTraps.h).
enum class ImageKind { So, Efi };
const char *imageKindName(ImageKind k);  // "so", "efi"
std::optional<ImageKind> imageKindFromName(std::string_view name);

// How pool blocks are guarded.
//  Bytes:      guard bytes around each block, checked at FreePool, checkPool()
//              and the end of the boot (overwrites only, found late).
//  Sanitizer:  the guard bytes, and everything outside the live blocks'
//              own bytes poisoned for AddressSanitizer: an over-read or
//              over-write by instrumented code is reported at once (builds
//              under AddressSanitizer only; elsewhere the same as Bytes).
//  PageAfter:  each block ends at an inaccessible page (its few bytes of
//              alignment slack are guard bytes), freed blocks become
//              inaccessible: an access past the end or after FreePool faults
//              at once, in any code, instrumented or not (the .efi images).
//  PageBefore: the same with the inaccessible page in front of the block,
//              for underruns.
enum class PoolGuard { Bytes, Sanitizer, PageAfter, PageBefore };
const char *poolGuardName(PoolGuard g);  // "bytes", "sanitizer", "page-after", "page-before"
std::optional<PoolGuard> poolGuardFromName(std::string_view name);

struct PlatformOptions {
  std::string imageDir;     // where host images (<Name>.so) are found; default: the build's images dir,
                            // overridden by the FWSIM_IMAGE_DIR environment variable
  std::string efiImageDir;  // where PE images (<Name>.efi) are found; default: the firmware images the
                            // build made, overridden by the FWSIM_EFI_DIR environment variable
  // Which kind of image loadImage() loads; default: the FWSIM_IMAGE_KIND
  // environment variable ("so" or "efi"), else so.
  std::optional<ImageKind> imageKind;
  NvStore nv;              // non-volatile state carried over from the previous boot
  uint32_t boot = 0;       // boot number shown in the trace
  bool strictBus = false;  // an unclaimed I/O, MMIO or PCI access is a violation
  // The trace's keepRecords from the platform's first record on (its own
  // set-up emits some): a run that reads no record keeps none.
  bool keepRecords = true;
  size_t poolArenaBytes = 64u << 20;
  // Default: the FWSIM_POOL_GUARD environment variable, else PageAfter when
  // .efi images are loaded, Sanitizer when the build has AddressSanitizer,
  // else Bytes.
  std::optional<PoolGuard> poolGuard;
};

class Faults;
class VariableStore;
struct PeMapping;
class HobList;

class Platform {
 public:
  explicit Platform(PlatformOptions options = {});
  ~Platform();
  Platform(const Platform &) = delete;
  Platform &operator=(const Platform &) = delete;

  // The platform that EFIAPI thunks of the core and of models act on. Exactly
  // one Platform exists at a time.
  static Platform &current();

  // ---- Firmware tables handed to images
  EFI_SYSTEM_TABLE *systemTable();
  EFI_BOOT_SERVICES *bootServices();
  EFI_RUNTIME_SERVICES *runtimeServices();

  Trace &trace();
  IoBus &io();
  MmioBus &mmio();
  PciBus &pci();
  Faults &faults();
  VariableStore &variables();
  HobList &hobs();

  // ---- Models
  template <class M, class... Args>
  M &add(Args &&...args) {
    auto m = std::make_unique<M>(*this, std::forward<Args>(args)...);
    M &ref = *m;
    models_.push_back(std::move(m));
    return ref;
  }
  // The first attached model of type M, or null.
  template <class M>
  M *find() const {
    for (auto &m : models_)
      if (auto *p = dynamic_cast<M *>(m.get())) return p;
    return nullptr;
  }

  // ---- Images
  struct Image {
    std::string name;      // image name, e.g. "MgmtAlert"
    std::string instance;  // name shown in the trace, e.g. "MgmtAlert" or "PanelSwitch[smm]"
    EFI_HANDLE handle = nullptr;
    EFI_GUID fileGuid{};
    uintptr_t base = 0, size = 0;  // where its copy is mapped
    void *dl = nullptr;
    std::shared_ptr<PeMapping> pe;  // a PE image's mapping (null for a shared object)
    ImageKind kind = ImageKind::So;
    EFI_IMAGE_ENTRY_POINT entry = nullptr;
    std::string path;  // what the copy was loaded from: the image file, or a memory file (/proc/self/fd/N)
    bool started = false;
    // .efi: the deepest the image stack went during a call into it (bytes
    // from the stack's top), and how many calls it had there.
    mutable size_t stackDeepest = 0;
    mutable uint64_t stackCalls = 0;
  };
  // Loads <imageDir>/<name>.so with fresh state (own globals, own support
  // library), or maps <efiImageDir>/<name>.efi afresh, as imageKind() says;
  // installs EFI_LOADED_IMAGE_PROTOCOL (DeviceHandle: a firmware-volume
  // device handle with its device path; FilePath: the image's file node) on a new
  // image handle. `instance` defaults to `name`.
  // Loading is cheap enough for a platform per run (a fuzzer's input, a
  // benchmark's boot): images stay loaded for the life of the process, and a
  // load takes a copy no live load holds, with its writable sections put back
  // from a snapshot taken when it was first loaded (emu/ImageSnapshot.h). Only
  // a copy held by a live load (the same image twice at once) is loaded anew,
  // from an anonymous memory file.
  EFI_HANDLE loadImage(const std::string &name, const std::string &instance = {});
  // Loads the image a full device path names (firmware-volume node + file node,
  // as built from an image's device handle path and FilePath).
  EFI_HANDLE loadImageFromDevicePath(const EFI_DEVICE_PATH_PROTOCOL *path, const std::string &instance);
  EFI_STATUS startImage(EFI_HANDLE image);
  // loadImage + startImage, as the DXE dispatcher does.
  EFI_STATUS dispatch(const std::string &name, EFI_HANDLE *imageHandle = nullptr);
  const Image *image(EFI_HANDLE handle) const;
  const Image *imageByInstance(const std::string &instance) const;
  // Image names found in the image directory.
  std::vector<std::string> availableImages() const;
  // A symbol of a loaded image (host images export only a few; PE images
  // only what their export directory names, usually nothing).
  void *imageSymbol(EFI_HANDLE image, const char *symbol) const;
  // GUID used as the file name of an image in the emulated firmware volume.
  static EFI_GUID imageFileGuid(const std::string &name);
  // Every image instance loaded so far, in load order.
  std::vector<const Image *> loadedImages() const;
  // An "image.stack" record for each .efi image called so far: the deepest
  // its calls went on the image stack (end of a boot).
  void traceStackUse();
  // The directory images are loaded from (options, else FWSIM_IMAGE_DIR, else the build's).
  const std::string &imageDir() const;
  // The kind of image this platform loads, and the directory of that kind.
  ImageKind imageKind() const;
  const std::string &efiImageDir() const;
  // The handle of the emulated firmware volume that holds the images; it carries
  // an EFI_DEVICE_PATH_PROTOCOL (one MEDIA_PIWG_FW_VOL_DP node + end). Models
  // may add protocols to it (the firmware-volume protocol).
  EFI_HANDLE firmwareVolumeHandle() const;
  static EFI_GUID firmwareVolumeGuid();

  // ---- Caller attribution: the image instance whose code made the call
  // (resolved from a code address inside a loaded image), else the innermost
  // scope pushed by the platform when it transferred control, else "platform".
  std::string imageAt(const void *codeAddress) const;
  std::string currentCaller() const;
  // One entry of the caller stack. The entries live in the scopes that push
  // them, each linked to the one it is inside: pushing one is two stores, and
  // every port and window access of an image pushes one.
  struct CallerFrame {
    const CallerFrame *outer = nullptr;
    const Image *image = nullptr;       // the calling image, found when the frame was pushed
    const void *code = nullptr;         // or a code address whose image is found only when asked
    const std::string *name = nullptr;  // or a name given by the platform or a test
  };
  class CallerScope {
   public:
    // Use at the top of every EFIAPI thunk: CallerScope s(p, __builtin_return_address(0));
    CallerScope(Platform &p, const void *returnAddress);
    CallerScope(Platform &p, std::string name);
    // A name given as a literal (without this, it would convert to the
    // return-address form and name no one).
    CallerScope(Platform &p, const char *name) : CallerScope(p, std::string(name)) {}
    ~CallerScope();
    CallerScope(const CallerScope &) = delete;
    CallerScope &operator=(const CallerScope &) = delete;

   private:
    Platform &p_;
    CallerFrame frame_;
    std::unique_ptr<const std::string> name_;
  };

  // ---- Protocol database (back doors for models and tests; the boot-service
  // thunks use the same database and trace their calls)
  EFI_HANDLE newHandle();
  // An interface of a protocol the models install (emu/ModelInterfaces.h) is
  // scanned first: a member not handed out through hostEntry is a
  // "protocol.no-host-entry" violation. Reinstalling scans the new interface.
  EFI_STATUS installProtocol(EFI_HANDLE *handle, const EFI_GUID &guid, void *iface);
  EFI_STATUS uninstallProtocol(EFI_HANDLE handle, const EFI_GUID &guid, void *iface);
  EFI_STATUS reinstallProtocol(EFI_HANDLE handle, const EFI_GUID &guid, void *oldIface, void *newIface);
  void *locateProtocol(const EFI_GUID &guid) const;  // first installed, or null
  void *handleProtocol(EFI_HANDLE handle, const EFI_GUID &guid) const;
  std::vector<EFI_HANDLE> handlesWith(const EFI_GUID &guid) const;  // installation order
  bool isHandle(EFI_HANDLE h) const;
  // Small stable number of a handle (1 = first created), shown in the trace as "h#n"; 0 if not a handle.
  uint64_t handleId(EFI_HANDLE h) const;
  // Offers every handle to every installed driver binding (Supported, then
  // Start), as ConnectController does; DisconnectController calls Stop.
  EFI_STATUS connectController(EFI_HANDLE controller);
  void connectAll();
  EFI_STATUS disconnectController(EFI_HANDLE controller, EFI_HANDLE driverImage = nullptr);

  // ---- Events and TPL
  EFI_TPL currentTpl() const;
  EFI_TPL raiseTpl(EFI_TPL tpl);
  void restoreTpl(EFI_TPL tpl);  // dispatches pending notifications above the new level
  // Runs f at `tpl` (raising from the current level), then restores.
  void atTpl(EFI_TPL tpl, const std::function<void()> &f);
  // A service or protocol member that may be called only up to `highest`
  // (UEFI's TPL restrictions): a call above it is a "tpl.restricted" violation
  // naming `what`; the call still goes ahead, as release firmware lets it.
  void tplAtMost(EFI_TPL highest, std::string_view what);
  // UEFI's rule for protocol interface functions that name no other level.
  static constexpr EFI_TPL kProtocolMemberTpl = TPL_NOTIFY;
  EFI_STATUS signalEvent(EFI_EVENT event);
  // Signals an event group as firmware would (the boot manager's ReadyToBoot,
  // the CSM's LegacyBoot, ...): every event of the group is signalled.
  void signalGroup(const EFI_GUID &group);
  size_t eventsInGroup(const EFI_GUID &group) const;  // open events only
  // Virtual time: nothing sleeps. Stall() and advanceTime() move the clock and
  // fire timer events that fall due.
  void advanceTime(uint64_t microseconds);
  uint64_t timeMicroseconds() const;

  // ---- Memory
  void *allocatePool(EFI_MEMORY_TYPE type, size_t size);  // as AllocatePool, attributed to the caller
  EFI_STATUS freePool(void *buffer);
  bool isLivePool(const void *p) const;
  PoolGuard poolGuard() const;
  // What an address is to the pool, for a fault report: "the guard page after
  // pool block 0x... (12 bytes, EfiBootServicesData, allocated by X)", "pool
  // block 0x... freed ...", or empty when the pool does not know it.
  std::string describePoolAddress(uintptr_t address) const;
  size_t liveAllocationCount() const;
  // Checks every live block's guard bytes now (also done at free and at
  // destruction); returns the number of new violations.
  size_t checkPool();
  // The legacy region 0xE0000-0xFFFFF, mapped at its physical address.
  static constexpr uintptr_t kLegacyBase = 0xE0000, kLegacySize = 0x20000;
  uint8_t *legacyRegion();

  // ---- Configuration table
  EFI_STATUS installConfigurationTable(const EFI_GUID &guid, void *table);

  // ---- Non-volatile state
  // Non-volatile variables plus device blobs, as they stand now.
  NvStore nvSnapshot() const;
  // Device NVRAM (or any device state that survives a reboot), by key; created
  // empty on first use and included in nvSnapshot().
  std::vector<uint8_t> &nvBlob(const std::string &key);

  // ---- Violations
  void violation(std::string kind, std::string message);
  const std::vector<Violation> &violations() const;
  // Removes and returns the recorded violations of one kind (tests that expect them).
  std::vector<Violation> takeViolations(const std::string &kind);

  uint32_t boot() const;
  const PlatformOptions &options() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<std::unique_ptr<Model>> models_;
  friend struct PlatformAccess;
};

}  // namespace emu
