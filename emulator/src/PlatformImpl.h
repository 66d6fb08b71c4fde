// Private state of the emulated platform, shared by the core's source files
// (one per concern). Nothing outside emulator/src includes this.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "efi/Efi.h"
#include "efi/protocol/DevicePath.h"
#include "efi/protocol/DriverBinding.h"
#include "efi/protocol/LoadedImage.h"
#include "emu/Faults.h"
#include "emu/Hobs.h"
#include "emu/ImageCalls.h"
#include "emu/Platform.h"
#include "emu/Variables.h"
#include "lib/HostHooks.h"

namespace emu {

// ---------------------------------------------------------------------------
// Protocol database
struct OpenEntry {
  EFI_HANDLE agent = nullptr;
  EFI_HANDLE controller = nullptr;
  uint32_t attributes = 0;
  uint32_t count = 0;
};

struct ProtocolEntry {
  EFI_GUID guid{};
  void *iface = nullptr;
  uint64_t order = 0;  // installation order across the database (reinstall moves it last)
  std::vector<OpenEntry> opens;
};

struct HandleObj {
  uint64_t id = 0;
  bool live = true;  // false once its last protocol is gone (the object is kept so stale handles are detectable)
  std::vector<std::unique_ptr<ProtocolEntry>> protocols;
};

struct Registration {
  EFI_GUID guid{};
  struct EventObj *event = nullptr;
  uint64_t position = 0;  // order of the last interface reported through this key
  bool live = true;
};

// ---------------------------------------------------------------------------
// Events
struct EventObj {
  uint64_t id = 0;  // creation order
  uint32_t type = 0;
  EFI_TPL tpl = 0;
  EFI_EVENT_NOTIFY notify = nullptr;
  void *context = nullptr;
  std::optional<EFI_GUID> group;
  std::string owner;  // image that created it
  bool signalled = false;
  bool queued = false;
  bool closed = false;
  // Timer
  uint64_t timerDue = 0, timerPeriod = 0;  // 100 ns units of virtual time; due 0 = not armed
};

// ---------------------------------------------------------------------------
// Pool
// The pool guard a platform with these options uses (see PoolGuard).
PoolGuard choosePoolGuard(const PlatformOptions &o, ImageKind kind);

struct PoolBlock {
  uintptr_t user = 0;  // address handed out
  size_t size = 0;
  uintptr_t front = 0;      // first guard byte before the block (or the block itself)
  size_t span = 0;          // readable bytes from `front`: front guard bytes, the block, tail guard bytes
  uintptr_t guardPage = 0;  // the inaccessible page beside the block (page guards), else 0
  EFI_MEMORY_TYPE type = EfiBootServicesData;
  std::string owner;
  bool freed = false;
  bool reported = false;  // a corruption of this block was reported (once is enough)
  bool pages = false;     // AllocatePages block: no guards, no poison checks
  bool sealed = false;    // freed and made inaccessible (page guards): nothing left to check
};

// Who made a call into the platform: a loaded image (found from the call's
// return address; kept as the image, whose name is copied only when a record
// or a violation asks for it) or a name given by the platform or a test.
// Neither: an address outside every image (keep looking outward). The frames
// are Platform::CallerFrame, each in the scope that pushed it.
using CallerFrame = Platform::CallerFrame;

using PoolBlockMap = std::map<uintptr_t, PoolBlock>;  // by user address

// The handles, protocol entries, events and notification registrations a
// boot makes by the dozen, kept from one boot to the next (one platform lives
// at a time): a boot takes them cleared, with their lists' storage, instead
// of allocating each, and gives them all back when it ends. Under the
// sanitizers each allocation pays the allocator and libFuzzer's malloc hooks,
// and a fuzz run boots once per input (BootSpares.cpp). The pool's block map
// keeps its nodes the same way, and the variable store, the fault points'
// registry and the configuration table keep their lists' storage.
struct BootSpares {
  std::vector<std::unique_ptr<HandleObj>> handles;
  std::vector<std::unique_ptr<ProtocolEntry>> entries;
  std::vector<std::unique_ptr<EventObj>> events;
  std::vector<std::unique_ptr<Registration>> registrations;
  // The boot's own lists, empty, with the room the last boot gave them.
  std::vector<std::unique_ptr<HandleObj>> handleList;
  std::vector<std::unique_ptr<EventObj>> eventList;
  std::vector<std::unique_ptr<Registration>> registrationList;
  // The pool block map's nodes, each block overwritten whole when it is used again.
  std::vector<PoolBlockMap::node_type> poolBlocks;
  std::vector<StoredVariable> variableList;
  std::vector<FaultPoint *> pointList;
  std::vector<EFI_CONFIGURATION_TABLE> configList;

  static BootSpares &kept();
  std::unique_ptr<HandleObj> handle();
  std::unique_ptr<ProtocolEntry> entry();
  std::unique_ptr<EventObj> event();
  std::unique_ptr<Registration> registration();
  // Takes back everything in a boot's lists, each object cleared, and the lists' storage.
  void giveBack(std::vector<std::unique_ptr<HandleObj>> &handles, std::vector<std::unique_ptr<EventObj>> &events,
                std::vector<std::unique_ptr<Registration>> &registrations);
  // Takes every node of a boot's block map; the map is left empty.
  void giveBackBlocks(PoolBlockMap &blocks);
  // A node for the block at `user` (a kept one when there is one): its block
  // is the caller's to overwrite.
  PoolBlockMap::node_type blockNode(uintptr_t user);
};

struct Platform::Impl {
  explicit Impl(Platform &self, PlatformOptions opts);
  ~Impl();
  void init();      // everything that needs the Impl reachable through the Platform
  void shutdown();  // checks, unloads images, unmaps memory (after the models are gone)

  Platform &self;
  PlatformOptions options;
  std::string imageDir;
  Trace trace;
  IoBus io;
  MmioBus mmio;
  PciBus pci;
  Faults faults{trace};
  VariableStore variables;
  HobList hobs;
  std::unique_ptr<IoDevice> mechanism1;  // PCI configuration mechanism 1 at 0xCF8-0xCFF
  std::map<std::string, std::vector<uint8_t>> blobs;
  std::vector<Violation> violations;

  // Firmware tables
  EFI_SYSTEM_TABLE systemTable{};
  EFI_BOOT_SERVICES bootServices{};
  EFI_RUNTIME_SERVICES runtimeServices{};
  std::vector<EFI_CONFIGURATION_TABLE> configTable;
  std::u16string firmwareVendor = u"Emulated platform";
  struct DxeServicesTable {
    EFI_TABLE_HEADER Hdr;
    void *Services[20];
  } dxeServices{};
  EMU_HOST_HOOKS hooks{};

  // Caller attribution
  const CallerFrame *callers = nullptr;  // the innermost frame
  std::string currentCaller() const;
  // The same, valid until the caller changes.
  std::string_view currentCallerName() const;
  std::string imageAt(const void *address) const;
  const Image *loadedImageAt(const void *address) const;  // null: outside every loaded image

  // Protocol database
  std::vector<std::unique_ptr<HandleObj>> handles;  // creation order; never shrinks during a boot
  std::vector<std::unique_ptr<Registration>> registrations;
  uint64_t nextHandleId = 1, nextOrder = 1;
  HandleObj *toHandle(EFI_HANDLE h) const;  // null unless a live handle
  std::string handleText(EFI_HANDLE h) const;
  // A handle in a record's data: its number, or the raw pointer of one not in the database.
  nlohmann::json handleJson(EFI_HANDLE h) const;
  ProtocolEntry *findProtocol(HandleObj *h, const EFI_GUID &g) const;
  std::vector<std::pair<HandleObj *, ProtocolEntry *>> byOrder(const EFI_GUID &g) const;
  EFI_STATUS install(EFI_HANDLE *handle, const EFI_GUID &guid, void *iface, bool traced);
  EFI_STATUS uninstall(EFI_HANDLE handle, const EFI_GUID &guid, void *iface);
  EFI_STATUS reinstall(EFI_HANDLE handle, const EFI_GUID &guid, void *oldIface, void *newIface);
  // A model's interface (installed through the back door): each member must be
  // a host entry (HostEntryCheck.cpp); one that is not is a violation.
  void checkHostEntries(const EFI_GUID &guid, const void *iface);
  void notifyInstalled(const EFI_GUID &guid);
  EFI_STATUS locateProtocol(const EFI_GUID *guid, void *registration, void **iface);
  EFI_STATUS handleProtocol(EFI_HANDLE handle, const EFI_GUID *guid, void **iface);
  EFI_STATUS registerProtocolNotify(const EFI_GUID *guid, EFI_EVENT event, void **registration);
  EFI_STATUS locateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, void *key, std::vector<EFI_HANDLE> &out);
  EFI_STATUS openProtocol(EFI_HANDLE handle, const EFI_GUID *guid, void **iface, EFI_HANDLE agent,
                          EFI_HANDLE controller, uint32_t attributes);
  EFI_STATUS closeProtocol(EFI_HANDLE handle, const EFI_GUID *guid, EFI_HANDLE agent, EFI_HANDLE controller);
  EFI_STATUS connectController(EFI_HANDLE controller, EFI_HANDLE *driverImages, EFI_DEVICE_PATH_PROTOCOL *remaining,
                               bool recursive);
  EFI_STATUS disconnectController(EFI_HANDLE controller, EFI_HANDLE driverImage, EFI_HANDLE child);
  // Removes BY_DRIVER openers of an entry through their driver binding's Stop; true if none is left.
  bool releaseDriverOpens(HandleObj *h, ProtocolEntry *e);
  EFI_STATUS locateDevicePath(const EFI_GUID *guid, EFI_DEVICE_PATH_PROTOCOL **path, EFI_HANDLE *device);

  // Events and TPL
  std::vector<std::unique_ptr<EventObj>> events;  // creation order; closed events stay (stale handles detectable)
  uint64_t nextEventId = 1;
  EFI_TPL tpl = TPL_APPLICATION;
  uint64_t now100ns = 0;
  EventObj *toEvent(EFI_EVENT e) const;  // null unless an open event
  std::string eventText(const EventObj *e) const;
  EFI_STATUS createEvent(uint32_t type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY fn, const void *ctx, const EFI_GUID *group,
                         EFI_EVENT *out);
  EFI_STATUS signal(EFI_EVENT e);
  void signalOne(EventObj *e);
  void signalGroupMembers(const EFI_GUID &group);
  EFI_STATUS closeEvent(EFI_EVENT e);
  EFI_STATUS checkEvent(EFI_EVENT e);
  EFI_STATUS setTimer(EFI_EVENT e, EFI_TIMER_DELAY type, uint64_t trigger);
  EFI_STATUS waitForEvent(UINTN n, EFI_EVENT *events, UINTN *index);
  void advance(uint64_t ticks100ns);
  EFI_TPL raiseTpl(EFI_TPL t);
  void restoreTpl(EFI_TPL t);
  void dispatchAbove(EFI_TPL level);
  void runNotify(EventObj *e);

  // Pool
  uint8_t *arena = nullptr;
  size_t arenaSize = 0, arenaUsed = 0;
  PoolBlockMap blocks;
  size_t liveBlocks = 0;
  PoolGuard guard = PoolGuard::Bytes;
  uint8_t *legacy = nullptr;
  void mapMemory();
  void unmapMemory();
  void *arenaTake(size_t bytes, size_t align);
  bool placeBlock(size_t size, PoolBlock &b);
  void keepBlock(PoolBlock b);  // into `blocks`, at its user address
  EFI_STATUS allocatePool(EFI_MEMORY_TYPE type, UINTN size, void **buffer);
  EFI_STATUS freePool(void *buffer);
  EFI_STATUS allocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memType, UINTN pages, EFI_PHYSICAL_ADDRESS *memory);
  EFI_STATUS freePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
  size_t checkBlock(PoolBlock &b);
  size_t checkAll();
  // A pool buffer the platform hands to a caller who frees it (LocateHandleBuffer...).
  void *poolFor(size_t bytes);

  // Variables
  EFI_STATUS getVariable(const CHAR16 *name, const EFI_GUID *guid, uint32_t *attrs, UINTN *size, void *data);
  EFI_STATUS setVariable(const CHAR16 *name, const EFI_GUID *guid, uint32_t attrs, UINTN size, const void *data);
  EFI_STATUS getNextVariableName(UINTN *size, CHAR16 *name, EFI_GUID *guid);

  // HOBs and tables
  void buildHobList();
  void buildTables();
  EFI_STATUS installConfigTable(const EFI_GUID *guid, void *table);
  void updateTableCrcs();

  // Images
  std::vector<std::unique_ptr<Image>> images;
  mutable const Image *lastImage = nullptr;  // loadedImageAt's last answer
  std::map<EFI_HANDLE, std::unique_ptr<EFI_LOADED_IMAGE_PROTOCOL>> loadedImages;
  std::vector<std::vector<uint8_t>> devicePaths;  // platform-owned device paths (stable storage)
  EFI_HANDLE fvHandle = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL *fvPath = nullptr;
  ImageKind kind = ImageKind::So;
  std::string efiImageDir;
  std::optional<std::vector<std::string>> availableImages;  // read at the first question
  EFI_HANDLE loadImage(const std::string &name, const std::string &instance, EFI_STATUS *status);
  // The PE path of loadImage (ImageLoaderPe.cpp): maps <efiImageDir>/<name>.efi into `img`.
  EFI_STATUS mapEfiImage(const std::string &name, Image &img, std::string &why);
  EFI_STATUS startImage(EFI_HANDLE h);
  Image *imageOf(EFI_HANDLE h) const;
  void unloadAll();
  const EFI_DEVICE_PATH_PROTOCOL *keepPath(std::vector<uint8_t> bytes);

  // Violations and trace helpers
  void violation(std::string kind, std::string message);
  void emit(std::string kind, std::string text, TraceData data);
  // Ask right before a record is built: false when the trace keeps no record
  // of this kind, so build nothing for it (Trace::admit).
  bool tracing(std::string_view kind) { return trace.admit(kind); }
};

// Back door used by the EFIAPI thunks and the core's own files.
struct PlatformAccess {
  using Impl = Platform::Impl;
  static Impl &impl(Platform &p) { return *p.impl_; }
};
using PlatformImpl = PlatformAccess::Impl;

// The caller while the platform calls into an image's code (its entry point,
// a notification, a driver binding's member): the image that holds the code,
// kept as the image with no name copied, or "platform" for code outside every
// image. Connecting a controller calls Supported once per binding and handle.
class CodeScope {
 public:
  CodeScope(PlatformImpl &impl, const void *code);
  CodeScope(PlatformImpl &impl, const Platform::Image &image);
  ~CodeScope();
  CodeScope(const CodeScope &) = delete;
  CodeScope &operator=(const CodeScope &) = delete;

 private:
  PlatformImpl &impl_;
  CallerFrame frame_;
};

// The caller of a port or window access of a host image, made millions of
// times a run by a driver that polls: its frame keeps the return address as
// it is, and the image that holds it is looked up only if a record or a
// violation asks who the caller is (no image is loaded or unloaded during an
// access, so the answer is the one a look-up on entry would give).
class AccessScope {
 public:
  // Inlined: the sanitizer builds inline nothing else at -O1, and a call with
  // its instrumented prologue would cost as much as the frame.
  // Every field given: a frame left to its default initialisers is cleared
  // with a call to memset first.
  [[gnu::always_inline]] AccessScope(PlatformImpl &impl, const void *returnAddress)
      : impl_(impl),
        frame_{.outer = impl.callers, .image = nullptr, .code = hostEntryCaller(returnAddress), .name = nullptr} {
    impl.callers = &frame_;
  }
  [[gnu::always_inline]] ~AccessScope() { impl_.callers = frame_.outer; }
  AccessScope(const AccessScope &) = delete;
  AccessScope &operator=(const AccessScope &) = delete;

 private:
  PlatformImpl &impl_;
  CallerFrame frame_;
};

// Service tables filled by BootServices.cpp / RuntimeServices.cpp.
void fillBootServices(EFI_BOOT_SERVICES &bs);
void fillRuntimeServices(EFI_RUNTIME_SERVICES &rs);
// The generic "not provided" service (traced, EFI_UNSUPPORTED).
EFI_STATUS EFIAPI UnsupportedService();
void fillHostHooks(EMU_HOST_HOOKS &hooks, Platform &p);
// PE images (ImageLoaderPe.cpp). The kind and directory from the options, else
// the environment, else the build's defaults.
void chooseEfiImages(const PlatformOptions &options, ImageKind &kind, std::string &efiDir);
void unmapEfiImage(Platform::Image &img);
void *efiImageSymbol(const Platform::Image &img, const char *symbol);
bool isRuntimeDriver(const PeMapping &m);
std::unique_ptr<IoDevice> makeMechanism1(Platform &p, PciBus &pci);

// Shared small helpers
std::string guidText(const EFI_GUID &g);  // "Name" or the registry text form
std::string ptrText(const void *p);
std::string memoryTypeName(EFI_MEMORY_TYPE t);
size_t devicePathSize(const EFI_DEVICE_PATH_PROTOCOL *p);  // including the end node; 0 if malformed
uint32_t crc32Of(const void *data, size_t size);

}  // namespace emu
