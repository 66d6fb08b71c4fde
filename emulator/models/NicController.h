// On-board network controller with its configuration NVRAM, and the PCI-to-PCI
// bridge in front of it.
//
// Bridge at 0/0x1C/6 (a plain configuration space)
//   0x18  bus numbers: primary (0x18), secondary (0x19), subordinate (0x1A)
//
// Controller at (secondary bus, 0, 0), configuration space
//   0x18  BAR0: 32-bit memory window of kWindowSize bytes; bits 3:0 read 0
//         (memory, 32-bit, not prefetchable). Writing moves the window.
//   0x68  miscellaneous control; bit 7 enables the indirect register access
//   0x78  indirect register number
//   0x80  indirect register data: reads and writes reach the register whose
//         number 0x78 holds
//   other registers: plain read/write bytes
//
// Indirect registers
//   0x6800  mode control; bit 21 enables NVRAM access
//   0x7020  NVRAM access enable; bit 1
//   0x7024  NVRAM access control; 1: read access, 3: write access, 0: idle
//   0x700C  NVRAM byte address of the dword (dword-aligned, below kNvramSize)
//   0x7008  NVRAM write data
//   0x7000  NVRAM command. Writing a value with bit 4 (START/busy) set starts a
//           command: bit 5 set = write, clear = read. The register reads back
//           the value written, with bit 4 set while the command runs and
//           cleared once it has completed (0x198 -> 0x188, 0x1B8 -> 0x1A8).
//           A command completes after `latency` reads of this register have
//           seen it busy (setCommandLatency; kNever: it never completes). The
//           NVRAM is read or written at completion.
//   0x7010  NVRAM read data (keeps its value until the next completed read)
//   other numbers: plain read/write dwords
//
// NVRAM: kNvramSize bytes, kept in the platform's non-volatile store under
// "nic.nvram" so it survives a simulated reboot. A dword at byte address A is
// stored most significant byte first (bytes A..A+3), as the controller's
// serial NVRAM holds it; the data registers carry the dword value. So the
// NVRAM bytes 0x74..0xFB are exactly the stream the controller's CRC-32
// covers.
//
// Register window (BAR0)
//   0x00  control; read/write. Writes are counted (window0Writes()).
//   0x44  lock request: writing bit 15 requests the NVRAM lock
//   0x64  lock grant: reads 0 until the lock is granted, then 0x8000 (plus
//         any extra bits set with setLockGrantExtraBits). Granting happens on
//         the n-th read after the request (setLockGrantAfter(n), n >= 1), or
//         never (setLockNeverGranted). Writing 0x8000 releases the lock.
//   other offsets: plain read/write dwords
//
// Rules the controller enforces (broken ones are recorded as violations):
//   nic.lock-not-held    an NVRAM command started while the lock is not granted
//   nic.nvram-disabled   an NVRAM command started without 0x68 bit 7, 0x6800
//                        bit 21 and 0x7020 bit 1 all set, or without the
//                        access control (0x7024) matching the command
//   nic.nvram-address    an NVRAM address beyond the array or not dword-aligned
//   nic.command-busy     a command started while the previous one still runs
//   nic.access-width     a configuration access to 0x78/0x80 that is not a dword
//
// Fault injection: command latency (all, per NVRAM address and direction, or of the n-th command), lock grant
// delay / never / extra bits, enables cleared by the controller after every
// command (setEnablesClearedAfterCommand), status bits in the command register's
// top byte, stuck NVRAM bits.
//
// Trace kinds (data in docs/trace-format.md):
//   nic.cfg.read / nic.cfg.write        {bus, device, function, register, name, value}
//   nic.indirect.read / .write          {register, name, value}
//   nic.nvram.read / nic.nvram.write    {address, value}  (at completion)
//   nic.nvram.poll                      {address, write, reads, completed}
//   nic.lock.request / .grant / .release {reads} (grant: reads it took)
//   nic.window.write                    {offset, name, value}
// Polls of a running command (0x78 := 0x7000, read 0x80) are folded into one
// nic.nvram.poll record, emitted when the command completes or when the
// driver does something else. So that a command polled 100000 times stays a
// few records, the bus's own pci.* records of the two functions and the raw
// io.* records of configuration mechanism 1 (0xCF8-0xCFF) are silenced while
// the model is attached; nic.cfg.* records show every configuration access
// to the bridge and the controller instead.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "emu/Bus.h"
#include "emu/Platform.h"
#include "hw/NicRegisters.h"

namespace emu {

class NicController : public Model, public MmioDevice {
 public:
  // Where it sits; its registers are the data sheet's map in hw/NicRegisters.h,
  // the one the driver uses.
  static constexpr PciAddress kBridge{nic::BRIDGE_BUS, nic::BRIDGE_DEVICE, nic::BRIDGE_FUNCTION};
  static constexpr uint64_t kWindowSize = nic::WIN_SIZE;

  // NVRAM
  static constexpr size_t kNvramSize = nic::NVRAM_SIZE;
  static constexpr const char *kNvBlobKey = "nic.nvram";

  static constexpr uint32_t kNever = 0xFFFFFFFFu;

  // Attaches the bridge and the controller (bus 3, window at 0xF7F00000 unless given).
  explicit NicController(Platform &p, uint8_t secondaryBus = 3, uint32_t windowBase = 0xF7F00000u);
  ~NicController() override;
  NicController(const NicController &) = delete;
  NicController &operator=(const NicController &) = delete;

  // ---- Configuration
  // Moves the controller to another secondary bus (bridge dword 0x18 follows).
  void setSecondaryBus(uint8_t bus);
  uint8_t secondaryBus() const { return bus_; }
  // The raw value of the controller's BAR0 (moves the window; low bits are kept
  // as given, so a test can present an I/O BAR or an unprogrammed one).
  void setBar0(uint32_t value);
  uint32_t windowBase() const { return bar0_ & ~0xFu; }
  void setLockGrantAfter(uint32_t reads);  // n >= 1: the n-th read of 0x64 after a request shows the grant
  void setLockNeverGranted() { lock_.grantAfter = kNever; }
  void setLockGrantExtraBits(uint32_t bits) { lock_.grantExtra = bits; }
  void setCommandLatency(uint32_t busyReads) { latency_ = busyReads; }
  // Overrides the latency of the reads or of the writes at one NVRAM address.
  void setCommandLatencyAt(bool write, uint32_t address, uint32_t busyReads) {
    latencyAt_[{write, address}] = busyReads;
  }
  // Overrides the latency of the n-th command started (0-based, as nvramOps() numbers them).
  void setCommandLatencyOf(size_t n, uint32_t busyReads) { latencyOf_[n] = busyReads; }
  void setEnablesClearedAfterCommand(bool on) { clearEnables_ = on; }
  // Bits 31..24 of the command register read as `bits` (status of the
  // controller's own: the completion test is on the low 24 bits).
  void setCommandStatusBits(uint32_t bits) { commandStatus_ = bits & 0xFF000000u; }
  // Bits of the NVRAM dword at `address` that stay set whatever is written
  // (a worn cell): its read-back differs from the value written.
  void setNvramStuckBits(uint32_t address, uint32_t bits) { stuck_[address] = bits; }

  // ---- Back door (no trace)
  std::vector<uint8_t> &nvram();
  uint32_t nvramDword(uint32_t address);
  void setNvramDword(uint32_t address, uint32_t value);
  uint32_t indirect(uint32_t reg) const;
  void setIndirect(uint32_t reg, uint32_t value) {
    indirect_[reg] = value;
    if (reg == nic::REG_NVRAM_COMMAND) command_ = value;
  }
  uint32_t config(uint16_t reg) const { return controllerCfg_.peek(reg, 4); }
  void setConfig(uint16_t reg, uint32_t value) { controllerCfg_.poke(reg, 4, value); }
  uint32_t window(uint32_t offset) const;
  void setWindow(uint32_t offset, uint32_t value) { windowRegs_[offset] = value; }

  // ---- Observations
  bool lockRequested() const { return lock_.requested; }
  bool lockGranted() const { return lock_.granted; }
  uint32_t grantReads() const { return lock_.grantReads; }  // reads of 0x64 since the last request
  uint32_t lockReleases() const { return lock_.releases; }
  uint32_t window0Writes() const { return window0Writes_; }
  struct NvramOp {
    bool write = false;
    uint32_t address = 0;
    uint32_t value = 0;
    uint32_t busyReads = 0;  // reads that saw the command busy
    bool completed = false;
  };
  // Every command started, in order (completed or not).
  const std::vector<NvramOp> &nvramOps() const { return ops_; }
  size_t nvramWrites() const;

  // MmioDevice (the register window)
  uint64_t mmioRead(uint64_t offset, unsigned width) override;
  void mmioWrite(uint64_t offset, unsigned width, uint64_t value) override;

 private:
  // Bridge configuration space, traced.
  class Bridge : public PciConfigSpace {
   public:
    explicit Bridge(NicController &n);
    uint32_t cfgRead(uint16_t reg, unsigned width) override;
    void cfgWrite(uint16_t reg, unsigned width, uint32_t value) override;

   private:
    NicController &n_;
  };
  // Controller configuration space with the indirect register port.
  class Controller : public PciConfigSpace {
   public:
    explicit Controller(NicController &n);
    uint32_t cfgRead(uint16_t reg, unsigned width) override;
    void cfgWrite(uint16_t reg, unsigned width, uint32_t value) override;

   private:
    NicController &n_;
  };

  uint32_t indirectRead(uint32_t reg);
  void indirectWrite(uint32_t reg, uint32_t value);
  void startCommand(uint32_t value);
  void complete();
  // Emits the folded polls of a command that has not completed, if any. Every
  // access but a poll asks: inlined, as the sanitizer builds at -O1 inline
  // nothing else.
  [[gnu::always_inline]] void flushPoll() {
    if (pollReads_ != 0) flushPollRecord();
  }
  void flushPollRecord();
  // A poll of the running command: 0x78 := NVRAM_COMMAND, or a read of 0x80
  // while NVRAM_COMMAND is selected.
  [[gnu::always_inline]] bool pollingWrite(uint16_t reg, unsigned width, uint32_t value) const {
    return busy_ && width == 4 && reg == nic::CFG_INDIRECT_ADDRESS && value == nic::REG_NVRAM_COMMAND;
  }
  [[gnu::always_inline]] bool pollingRead(uint16_t reg, unsigned width) const {
    return busy_ && width == 4 && reg == nic::CFG_INDIRECT_DATA &&
           controllerCfg_.peek(nic::CFG_INDIRECT_ADDRESS, 4) == nic::REG_NVRAM_COMMAND;
  }
  void traceCfg(const char *kind, PciAddress at, uint16_t reg, uint32_t value);
  // The cold paths of a register access, apart from it (in the sanitizer
  // builds a function that builds a string pays for its red zones at every
  // call, taken or not).
  [[gnu::noinline]] void traceIndirect(const char *kind, const char *arrow, uint32_t reg, uint32_t value);
  [[gnu::noinline]] void indirectPortWidth(uint16_t reg, unsigned width);
  void mapWindow();
  static std::string cfgName(bool bridge, uint16_t reg);
  static std::string indirectName(uint32_t reg);

  Platform &p_;
  IoDevice *mechanism1_ = nullptr;  // silenced while attached
  Bridge bridgeCfg_;
  Controller controllerCfg_;
  uint8_t bus_;
  uint32_t bar0_;
  bool mapped_ = false;

  std::map<uint32_t, uint32_t> indirect_;
  std::map<uint32_t, uint32_t> windowRegs_;

  // Lock. A plain record, read through one reference where the driver polls
  // the grant (up to 20,000 reads an input): the undefined-behaviour
  // sanitizer checks the dynamic type at every access to a member of this
  // class, which has virtual functions, but not to one of a plain record.
  struct Lock {
    uint32_t grantAfter = 1, grantExtra = 0;
    bool requested = false, granted = false;
    uint32_t grantReads = 0, releases = 0;
  };
  Lock lock_;

  // NVRAM commands
  uint32_t latency_ = 0;
  std::map<std::pair<bool, uint32_t>, uint32_t> latencyAt_;  // (write, address)
  std::map<size_t, uint32_t> latencyOf_;                     // command number
  bool clearEnables_ = false;
  uint32_t commandStatus_ = 0;
  // NVRAM_COMMAND's value as last written, which a poll of a running command
  // reads back: a driver polls up to 100,000 times a command, and each poll
  // would otherwise look the register up among the indirect registers.
  uint32_t command_ = 0;
  std::map<uint32_t, uint32_t> stuck_;  // NVRAM address -> bits
  bool busy_ = false;
  uint32_t busyLeft_ = 0;
  std::vector<NvramOp> ops_;
  uint32_t pollReads_ = 0;  // folded poll reads not yet traced
  uint32_t window0Writes_ = 0;
};

}  // namespace emu
