#include "NicController.h"

#include "emu/Concat.h"
#include "emu/Text.h"
#include "hw/PciMechanism1.h"

namespace emu {

namespace {

constexpr uint16_t kVendorId = 0x1234;  // placeholder IDs of this emulated board
constexpr uint16_t kBridgeDeviceId = 0x5C16;
constexpr uint16_t kControllerDeviceId = 0x1600;

std::string bdf(PciAddress at) { return hex(at.bus, 2) + ":" + hex(at.device, 2) + "." + std::to_string(at.function); }

}  // namespace

// ---------------------------------------------------------------------------
// Construction and placement

NicController::NicController(Platform &p, uint8_t secondaryBus, uint32_t windowBase)
    : p_(p),
      bridgeCfg_(*this),
      controllerCfg_(*this),
      bus_(secondaryBus),
      bar0_(nic::BAR_ATTRIBUTES::Set(windowBase, 0)) {
  // Bridge: primary bus 0, secondary/subordinate = the controller's bus.
  bridgeCfg_.setPowerOn(nic::BRIDGE_BUS_NUMBERS, 4,
                        nic::BRIDGE_SUBORDINATE_BUS::Make(bus_) | nic::BRIDGE_SECONDARY_BUS::Make(bus_));
  bridgeCfg_.setWritable(
      nic::BRIDGE_BUS_NUMBERS, 4,
      nic::BRIDGE_PRIMARY_BUS::Mask | nic::BRIDGE_SECONDARY_BUS::Mask | nic::BRIDGE_SUBORDINATE_BUS::Mask);
  p_.pci().attach(kBridge, &bridgeCfg_, "NicBridge");

  controllerCfg_.setWritable(0x04, 2, 0xFFFFu);  // command register
  controllerCfg_.setWritable(nic::CFG_MISC_CONTROL, 4);
  controllerCfg_.poke(nic::CFG_WINDOW_BAR, 4, bar0_);
  p_.pci().attach({bus_, 0, 0}, &controllerCfg_, "NicController");

  // This model traces configuration accesses itself (with polls folded).
  p_.pci().setQuiet(&bridgeCfg_, true);
  p_.pci().setQuiet(&controllerCfg_, true);
  mechanism1_ = p_.io().deviceAt(PCI_CONFIG_ADDRESS_PORT);
  if (mechanism1_ != nullptr) p_.io().setQuiet(mechanism1_, true);

  nvram();  // sizes the array on the first boot
  mapWindow();
}

// The bus and the memory map hold pointers to this object and its members, so both must let go
// before the members are destroyed. The NVRAM bytes belong to the platform and stay.
NicController::~NicController() {
  if (mechanism1_ != nullptr) p_.io().setQuiet(mechanism1_, false);
  p_.pci().setQuiet(&bridgeCfg_, false);
  p_.pci().setQuiet(&controllerCfg_, false);
  p_.pci().detach(&bridgeCfg_);
  p_.pci().detach(&controllerCfg_);
  if (mapped_) p_.mmio().unmap(this);
}

void NicController::setSecondaryBus(uint8_t bus) {
  p_.pci().detach(&controllerCfg_);
  bus_ = bus;
  bridgeCfg_.poke(nic::BRIDGE_BUS_NUMBERS, 4,
                  nic::BRIDGE_SUBORDINATE_BUS::Make(bus_) | nic::BRIDGE_SECONDARY_BUS::Make(bus_));
  p_.pci().attach({bus_, 0, 0}, &controllerCfg_, "NicController");
}

void NicController::setBar0(uint32_t value) {
  bar0_ = value;
  controllerCfg_.poke(nic::CFG_WINDOW_BAR, 4, value);
  mapWindow();
}

void NicController::mapWindow() {
  if (mapped_) p_.mmio().unmap(this);
  mapped_ = false;
  uint32_t base = windowBase();
  // An I/O BAR, an unprogrammed one or one of all ones decodes no memory.
  if ((bar0_ & nic::BAR_IO_SPACE) != 0 || base == 0 || bar0_ == 0xFFFFFFFFu) return;
  p_.mmio().map(base, kWindowSize, this, "NicController");
  mapped_ = true;
}

void NicController::setLockGrantAfter(uint32_t reads) { lock_.grantAfter = reads == 0 ? 1 : reads; }

// ---------------------------------------------------------------------------
// NVRAM array (back door)

std::vector<uint8_t> &NicController::nvram() {
  auto &blob = p_.nvBlob(kNvBlobKey);
  // Only grows the blob: bytes kept from an earlier boot survive, and added ones are zero.
  if (blob.size() < kNvramSize) blob.resize(kNvramSize, 0);
  return blob;
}

uint32_t NicController::nvramDword(uint32_t address) {
  auto &a = nvram();
  // Bytes 12 34 56 78 at A..A+3 give 0x12345678. at() throws std::out_of_range when a byte lies
  // past the blob.
  return static_cast<uint32_t>(a.at(address)) << 24 | static_cast<uint32_t>(a.at(address + 1)) << 16 |
         static_cast<uint32_t>(a.at(address + 2)) << 8 | a.at(address + 3);
}

void NicController::setNvramDword(uint32_t address, uint32_t value) {
  auto &a = nvram();
  a.at(address) = static_cast<uint8_t>(value >> 24);
  a.at(address + 1) = static_cast<uint8_t>(value >> 16);
  a.at(address + 2) = static_cast<uint8_t>(value >> 8);
  a.at(address + 3) = static_cast<uint8_t>(value);
}

uint32_t NicController::indirect(uint32_t reg) const {
  // Uses find() so that reading an unwritten register gives 0 without creating an entry. The
  // status bits of the command register are not included; indirectRead() adds them.
  auto it = indirect_.find(reg);
  return it == indirect_.end() ? 0 : it->second;
}

uint32_t NicController::window(uint32_t offset) const {
  auto it = windowRegs_.find(offset);
  return it == windowRegs_.end() ? 0 : it->second;
}

size_t NicController::nvramWrites() const {
  size_t n = 0;
  // Counts write commands started, including those that never completed or whose address was out
  // of range.
  for (const auto &op : ops_) n += op.write ? 1 : 0;
  return n;
}

// ---------------------------------------------------------------------------
// Names for the trace

std::string NicController::cfgName(bool bridge, uint16_t reg) {
  if (bridge) return reg == nic::BRIDGE_BUS_NUMBERS ? "BUS_NUMBERS" : "cfg " + hex(reg, 2);
  switch (reg) {
    case nic::CFG_WINDOW_BAR: return "BAR0";
    case nic::CFG_MISC_CONTROL: return "MISC_CONTROL";
    case nic::CFG_INDIRECT_ADDRESS: return "INDIRECT_ADDRESS";
    case nic::CFG_INDIRECT_DATA: return "INDIRECT_DATA";
    default: return "cfg " + hex(reg, 2);
  }
}

std::string NicController::indirectName(uint32_t reg) {
  switch (reg) {
    case nic::REG_MODE_CONTROL: return "MODE_CONTROL";
    case nic::REG_NVRAM_ACCESS_ENABLE: return "NVRAM_ACCESS_ENABLE";
    case nic::REG_NVRAM_ACCESS: return "NVRAM_ACCESS";
    case nic::REG_NVRAM_ADDRESS: return "NVRAM_ADDRESS";
    case nic::REG_NVRAM_WRITE_DATA: return "NVRAM_WRITE_DATA";
    case nic::REG_NVRAM_COMMAND: return "NVRAM_COMMAND";
    case nic::REG_NVRAM_READ_DATA: return "NVRAM_READ_DATA";
    default: return "reg " + hex(reg, 4);
  }
}

void NicController::traceCfg(const char *kind, PciAddress at, uint16_t reg, uint32_t value) {
  if (!p_.trace().admit(kind)) return;
  // Every configuration cycle of a driver that polls the controller comes
  // here: the data is kept as fields, built into JSON only if it is read.
  bool bridge = at == kBridge;
  std::string name = cfgName(bridge, reg);
  // The text copies the name before the name is moved into the fields below, so this order
  // matters. The arrow follows the end of the kind: "nic.cfg.read" gives "->", "nic.cfg.write"
  // gives ":=".
  std::string text = concat(bridge ? "NIC bridge " : "NIC ", bdf(at), " ", name,
                            std::string_view(kind).ends_with("read") ? " -> " : " := ", hex(value, 8));
  p_.trace().emit(kind, std::move(text),
                  {{"bus", at.bus},
                   {"device", at.device},
                   {"function", at.function},
                   {"register", reg},
                   {"name", std::move(name)},
                   {"value", value}});
}

void NicController::traceIndirect(const char *kind, const char *arrow, uint32_t reg, uint32_t value) {
  std::string name = indirectName(reg);
  p_.trace().emit(kind, concat("NIC ", name, arrow, hex(value, 8)),
                  {{"register", reg}, {"name", std::move(name)}, {"value", value}});
}

void NicController::indirectPortWidth(uint16_t reg, unsigned width) {
  p_.violation("nic.access-width", "configuration access of " + std::to_string(width) + " bytes at " + hex(reg, 2) +
                                       " (the indirect port takes dwords)");
}

// ---------------------------------------------------------------------------
// Bridge configuration space

NicController::Bridge::Bridge(NicController &n) : PciConfigSpace(kVendorId, kBridgeDeviceId), n_(n) {
  setPowerOn(0x08, 4, 0x06040000u);  // class: PCI-to-PCI bridge
  // The header type is byte 0x0E, the third byte of this dword, hence bit 16.
  setPowerOn(0x0C, 4, 0x00010000u);  // header type 1
}

uint32_t NicController::Bridge::cfgRead(uint16_t reg, unsigned width) {
  uint32_t v = PciConfigSpace::cfgRead(reg, width);
  n_.flushPoll();
  n_.traceCfg("nic.cfg.read", kBridge, reg, v);
  return v;
}

void NicController::Bridge::cfgWrite(uint16_t reg, unsigned width, uint32_t value) {
  n_.flushPoll();
  PciConfigSpace::cfgWrite(reg, width, value);
  // Traces the value the driver wrote, which can differ from what the register's write mask let
  // through.
  n_.traceCfg("nic.cfg.write", kBridge, reg, value);
}

// ---------------------------------------------------------------------------
// Controller configuration space

NicController::Controller::Controller(NicController &n) : PciConfigSpace(kVendorId, kControllerDeviceId), n_(n) {
  setPowerOn(0x08, 4, 0x02000000u);  // class: Ethernet controller
}

uint32_t NicController::Controller::cfgRead(uint16_t reg, unsigned width) {
  PciAddress at{n_.bus_, 0, 0};
  if (n_.pollingRead(reg, width)) return n_.indirectRead(nic::REG_NVRAM_COMMAND);  // traces itself when done
  n_.flushPoll();
  if ((reg & ~3u) == nic::CFG_INDIRECT_DATA || (reg & ~3u) == nic::CFG_INDIRECT_ADDRESS) {
    if (width != 4 || (reg & 3u) != 0) {
      n_.indirectPortWidth(reg, width);
      return 0xFFFFFFFFu;
    }
  }
  if (reg == nic::CFG_INDIRECT_DATA) return n_.indirectRead(peek(nic::CFG_INDIRECT_ADDRESS, 4));
  uint32_t v = PciConfigSpace::cfgRead(reg, width);
  n_.traceCfg("nic.cfg.read", at, reg, v);
  return v;
}

void NicController::Controller::cfgWrite(uint16_t reg, unsigned width, uint32_t value) {
  PciAddress at{n_.bus_, 0, 0};
  if (n_.pollingWrite(reg, width, value)) {
    poke(nic::CFG_INDIRECT_ADDRESS, 4, value);
    return;
  }
  n_.flushPoll();
  if ((reg & ~3u) == nic::CFG_INDIRECT_DATA || (reg & ~3u) == nic::CFG_INDIRECT_ADDRESS) {
    if (width != 4 || (reg & 3u) != 0) {
      n_.indirectPortWidth(reg, width);
      return;
    }
  }
  if (reg == nic::CFG_INDIRECT_DATA) {
    n_.indirectWrite(peek(nic::CFG_INDIRECT_ADDRESS, 4), value);
    return;
  }
  if (reg == nic::CFG_INDIRECT_ADDRESS) {
    poke(reg, 4, value);
  } else if (reg == nic::CFG_WINDOW_BAR && width == 4) {
    n_.setBar0(nic::BAR_ATTRIBUTES::Set(value, 0));
  } else {
    PciConfigSpace::cfgWrite(reg, width, value);
  }
  n_.traceCfg("nic.cfg.write", at, reg, value);
}

// ---------------------------------------------------------------------------
// Indirect registers and NVRAM commands

uint32_t NicController::indirectRead(uint32_t reg) {
  if (reg == nic::REG_NVRAM_COMMAND && busy_) {
    uint32_t v = command_ | commandStatus_;
    ++pollReads_;
    NvramOp &op = ops_.back();
    bool never = busyLeft_ == kNever;
    if (never || busyLeft_ > 0) {
      if (!never) --busyLeft_;
      ++op.busyReads;
      return v;  // START still set
    }
    complete();
    return indirect(reg) | commandStatus_;
  }
  uint32_t v = indirect(reg) | (reg == nic::REG_NVRAM_COMMAND ? commandStatus_ : 0);
  // The register's name is built only for a record that is kept: a driver
  // reads and writes a dozen indirect registers around every NVRAM command.
  if (p_.trace().admit("nic.indirect.read")) traceIndirect("nic.indirect.read", " -> ", reg, v);
  return v;
}

void NicController::indirectWrite(uint32_t reg, uint32_t value) {
  if (p_.trace().admit("nic.indirect.write")) traceIndirect("nic.indirect.write", " := ", reg, value);
  if (reg == nic::REG_NVRAM_COMMAND && (value & nic::NVRAM_COMMAND_START::Mask) != 0) {
    setIndirect(reg, value);
    startCommand(value);
    return;
  }
  if (reg == nic::REG_NVRAM_ACCESS && value == 0 && busy_) busy_ = false;  // idle access abandons a running command
  setIndirect(reg, value);
}

void NicController::startCommand(uint32_t value) {
  bool write = (value & nic::NVRAM_COMMAND_WRITE_BIT::Mask) != 0;
  uint32_t address = indirect(nic::REG_NVRAM_ADDRESS);
  if (busy_) p_.violation("nic.command-busy", "NVRAM command started while the previous one still runs");
  if (!lock_.granted) {
    p_.violation("nic.lock-not-held", std::string("NVRAM ") + (write ? "write" : "read") + " at " + hex(address, 4) +
                                          " without the NVRAM lock");
  }
  bool enabled = (controllerCfg_.peek(nic::CFG_MISC_CONTROL, 4) & nic::MISC_CONTROL_INDIRECT_ENABLE::Mask) != 0 &&
                 (indirect(nic::REG_MODE_CONTROL) & nic::MODE_CONTROL_NVRAM_ENABLE::Mask) != 0 &&
                 (indirect(nic::REG_NVRAM_ACCESS_ENABLE) & nic::NVRAM_ACCESS_ENABLE_BIT::Mask) != 0;
  uint32_t access = indirect(nic::REG_NVRAM_ACCESS);
  bool accessOk = write ? access == nic::NVRAM_ACCESS_WRITE : access == nic::NVRAM_ACCESS_READ;
  if (!enabled || !accessOk) {
    p_.violation("nic.nvram-disabled", std::string("NVRAM ") + (write ? "write" : "read") + " at " + hex(address, 4) +
                                           " without " +
                                           (!enabled ? "the enable bits" : "the matching access control"));
  }
  if ((address & 3u) != 0 || address + 4 > kNvramSize) {
    p_.violation("nic.nvram-address", "NVRAM address " + hex(address, 4) + " is not a dword of the array");
  }

  NvramOp op;
  op.write = write;
  op.address = address;
  op.value = write ? indirect(nic::REG_NVRAM_WRITE_DATA) : 0;
  auto it = latencyAt_.find({write, address});
  busyLeft_ = it != latencyAt_.end() ? it->second : latency_;
  if (auto nth = latencyOf_.find(ops_.size()); nth != latencyOf_.end()) busyLeft_ = nth->second;
  ops_.push_back(op);
  busy_ = true;
  pollReads_ = 0;
}

void NicController::complete() {
  NvramOp &op = ops_.back();
  busy_ = false;
  op.completed = true;
  setIndirect(nic::REG_NVRAM_COMMAND, indirect(nic::REG_NVRAM_COMMAND) & ~nic::NVRAM_COMMAND_START::Mask);
  bool inRange = (op.address & 3u) == 0 && op.address + 4 <= kNvramSize;
  if (op.write) {
    if (inRange) setNvramDword(op.address, op.value | (stuck_.contains(op.address) ? stuck_[op.address] : 0));
  } else {
    op.value = inRange ? nvramDword(op.address) : 0xFFFFFFFFu;
    indirect_[nic::REG_NVRAM_READ_DATA] = op.value;
  }
  // A driver runs dozens of commands a boot: their records are built only
  // when the trace keeps them.
  if (p_.trace().admit("nic.nvram.poll"))
    p_.trace().emit(
        "nic.nvram.poll",
        "NIC NVRAM command at " + hex(op.address, 4) + " completed after " + std::to_string(pollReads_) + " reads",
        {{"address", op.address}, {"write", op.write}, {"reads", pollReads_}, {"completed", true}});
  pollReads_ = 0;
  const char *kind = op.write ? "nic.nvram.write" : "nic.nvram.read";
  if (p_.trace().admit(kind))
    p_.trace().emit(kind,
                    std::string("NIC NVRAM ") + (op.write ? "write " : "read ") + hex(op.address, 4) +
                        (op.write ? " := " : " -> ") + hex(op.value, 8),
                    {{"address", op.address}, {"value", op.value}});
  if (clearEnables_) {
    controllerCfg_.poke(nic::CFG_MISC_CONTROL, 4,
                        controllerCfg_.peek(nic::CFG_MISC_CONTROL, 4) & ~nic::MISC_CONTROL_INDIRECT_ENABLE::Mask);
    indirect_[nic::REG_MODE_CONTROL] &= ~nic::MODE_CONTROL_NVRAM_ENABLE::Mask;
    indirect_[nic::REG_NVRAM_ACCESS_ENABLE] &= ~nic::NVRAM_ACCESS_ENABLE_BIT::Mask;
  }
}

void NicController::flushPollRecord() {
  if (ops_.empty()) return;
  const NvramOp &op = ops_.back();
  if (p_.trace().admit("nic.nvram.poll"))
    p_.trace().emit(
        "nic.nvram.poll",
        "NIC NVRAM command at " + hex(op.address, 4) + " still busy after " + std::to_string(pollReads_) + " reads",
        {{"address", op.address}, {"write", op.write}, {"reads", pollReads_}, {"completed", false}});
  pollReads_ = 0;
}

// ---------------------------------------------------------------------------
// Register window

uint64_t NicController::mmioRead(uint64_t offset, unsigned width) {
  flushPoll();
  if (width != 4) return 0xFFFFFFFFu;
  if (offset == nic::WIN_LOCK_GRANT) {
    Lock &lock = lock_;
    if (!lock.requested && !lock.granted) return 0;
    ++lock.grantReads;
    if (!lock.granted && lock.grantAfter != kNever && lock.grantReads >= lock.grantAfter) {
      lock.granted = true;
      p_.trace().emit("nic.lock.grant", "NIC NVRAM lock granted after " + std::to_string(lock.grantReads) + " reads",
                      {{"reads", lock.grantReads}, {"value", nic::LOCK::Mask | lock.grantExtra}});
    }
    return lock.granted ? (nic::LOCK::Mask | lock.grantExtra) : 0;
  }
  return window(static_cast<uint32_t>(offset));
}

void NicController::mmioWrite(uint64_t offset, unsigned width, uint64_t value) {
  flushPoll();
  if (width != 4) return;
  uint32_t v = static_cast<uint32_t>(value);
  switch (offset) {
    case nic::WIN_LOCK_REQUEST:
      if ((v & nic::LOCK::Mask) != 0) {
        lock_.requested = true;
        lock_.grantReads = 0;
        p_.trace().emit("nic.lock.request", "NIC NVRAM lock requested", {{"value", v}});
      }
      return;
    case nic::WIN_LOCK_GRANT:
      if ((v & nic::LOCK::Mask) != 0) {
        lock_.requested = false;
        lock_.granted = false;
        ++lock_.releases;
        p_.trace().emit("nic.lock.release", "NIC NVRAM lock released", {{"value", v}});
      }
      return;
    case nic::WIN_CONTROL:
      ++window0Writes_;
      p_.trace().emit("nic.window.write", "NIC CONTROL := " + hex(v, 8),
                      {{"offset", offset}, {"name", "CONTROL"}, {"value", v}});
      [[fallthrough]];
    default: windowRegs_[static_cast<uint32_t>(offset)] = v;
  }
}

}  // namespace emu
