// Buses of the emulated platform: I/O ports, memory-mapped I/O and PCI
// configuration space. Device models register the ranges they decode; an
// access nobody claims reads all ones, is traced and recorded as an unclaimed
// access (which a test may treat as a failure).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace emu {

class Platform;
class Trace;

// A device on the I/O port bus. Width is in bytes (1, 2 or 4). `port` is the
// absolute port number.
class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint32_t ioRead(uint16_t port, unsigned width) = 0;
  virtual void ioWrite(uint16_t port, unsigned width, uint32_t value) = 0;
};

// A device decoding a memory-mapped window. Width is in bytes (1, 2, 4 or 8).
// `offset` is relative to the base of the window.
class MmioDevice {
 public:
  virtual ~MmioDevice() = default;
  virtual uint64_t mmioRead(uint64_t offset, unsigned width) = 0;
  virtual void mmioWrite(uint64_t offset, unsigned width, uint64_t value) = 0;
};

// One PCI function's configuration space. `reg` is the byte offset (0-0xFFF),
// width 1, 2 or 4, naturally aligned accesses only reach the function.
class PciFunction {
 public:
  virtual ~PciFunction() = default;
  virtual uint32_t cfgRead(uint16_t reg, unsigned width) = 0;
  virtual void cfgWrite(uint16_t reg, unsigned width, uint32_t value) = 0;
};

// A configuration space held as bytes with a per-byte write mask: the common
// base of simple PCI function models. Read-only bytes (mask 0) ignore writes.
class PciConfigSpace : public PciFunction {
 public:
  static constexpr uint16_t kSize = 4096;

  PciConfigSpace(uint16_t vendorId, uint16_t deviceId);
  ~PciConfigSpace() override;
  PciConfigSpace(const PciConfigSpace &) = delete;
  PciConfigSpace &operator=(const PciConfigSpace &) = delete;
  uint32_t cfgRead(uint16_t reg, unsigned width) override;
  void cfgWrite(uint16_t reg, unsigned width, uint32_t value) override;

  // Back door for tests and models (no trace, no masks).
  uint8_t &byte(uint16_t reg);
  uint32_t peek(uint16_t reg, unsigned width) const;
  void poke(uint16_t reg, unsigned width, uint32_t value);
  void setWritable(uint16_t reg, unsigned width, uint32_t mask = 0xFFFFFFFFu);
  // Restores the values and masks given at construction and by later
  // setPowerOn() calls (a model's power-on state).
  void setPowerOn(uint16_t reg, unsigned width, uint32_t value);
  void resetToPowerOn();

 private:
  // The values, the write masks and the power-on values, every byte zero at
  // construction. Their storage is handed from one function to the next
  // (PciConfigSpace.cpp).
  struct Planes {
    uint8_t bytes[kSize], mask[kSize], powerOn[kSize];
  };
  std::unique_ptr<Planes> planes_;
};

struct PciAddress {
  uint8_t bus = 0, device = 0, function = 0;
  auto operator<=>(const PciAddress &) const = default;
};

// Buses. All accesses are traced by the platform ("io.read"/"io.write",
// "mmio.read"/"mmio.write", "pci.read"/"pci.write") with a decoding supplied
// by the claiming model's name; models may add their own higher-level records.
class IoBus {
 public:
  IoBus(Platform &p, Trace &trace) : platform_(p), trace_(trace) {}
  // Claims ports [first, first+count). Later claims win over earlier ones.
  void map(uint16_t first, uint16_t count, IoDevice *dev, std::string name);
  void unmap(IoDevice *dev);
  uint32_t read(uint16_t port, unsigned width);
  void write(uint16_t port, unsigned width, uint32_t value);
  // Models that trace their own decoded records can silence the raw record.
  void setQuiet(IoDevice *dev, bool quiet);
  // The device claiming a port, or null.
  IoDevice *deviceAt(uint16_t port) const;

 private:
  struct Range {
    uint16_t first;
    uint32_t count;
    IoDevice *dev;
    std::string name;
    bool quiet;
  };
  const Range *find(uint16_t port) const;
  const Range *search(uint16_t port) const;
  Platform &platform_;
  Trace &trace_;
  std::vector<Range> ranges_;
  // The claim last found for a port, by its low bits: a driver polling a
  // device goes through the same two or three ports thousands of times.
  // Emptied whenever a claim is made or dropped. A plain array: the
  // sanitizer builds call std::array's operator[] instead of inlining it.
  struct Hit {
    uint32_t port = kNoPort;
    const Range *range = nullptr;
  };
  static constexpr uint32_t kNoPort = 0x10000;
  static constexpr unsigned kHits = 8;
  mutable Hit hits_[kHits]{};
};

class MmioBus {
 public:
  MmioBus(Platform &p, Trace &trace) : platform_(p), trace_(trace) {}
  void map(uint64_t base, uint64_t size, MmioDevice *dev, std::string name);
  void unmap(MmioDevice *dev);
  uint64_t read(uint64_t address, unsigned width);
  void write(uint64_t address, unsigned width, uint64_t value);

 private:
  struct Range {
    uint64_t base, size;
    MmioDevice *dev;
    std::string name;
    bool named;  // a window with no name answers as no one (unclaimed)
  };
  const Range *find(uint64_t address) const;
  const Range *search(uint64_t address) const;
  Platform &platform_;
  Trace &trace_;
  std::vector<Range> ranges_;
  // The window last found for an address, by its low dword-address bits (as
  // for IoBus). Emptied whenever a window is mapped or unmapped.
  struct Hit {
    bool used = false;
    uint64_t address = 0;
    const Range *range = nullptr;
  };
  static constexpr unsigned kHits = 8;
  mutable Hit hits_[kHits]{};
};

// PCI configuration space of segment 0. Reachable through mechanism 1 (the
// platform claims ports 0xCF8-0xCFF) and directly by address (the root-bridge
// form bus<<24 | device<<16 | function<<8 | register is decoded by the
// root-bridge model that uses this bus).
class PciBus {
 public:
  PciBus(Platform &p, Trace &trace) : platform_(p), trace_(trace) {}
  void attach(PciAddress at, PciFunction *fn, std::string name);
  void detach(PciFunction *fn);
  PciFunction *at(PciAddress a) const;
  std::optional<PciAddress> addressOf(const PciFunction *fn) const;
  const std::string &nameAt(PciAddress a) const;
  // Absent functions read all ones and ignore writes (traced as unclaimed).
  uint32_t read(PciAddress a, uint16_t reg, unsigned width);
  void write(PciAddress a, uint16_t reg, unsigned width, uint32_t value);
  std::vector<PciAddress> present() const;
  // A function whose model traces its own decoded records can silence the
  // pci.read / pci.write records (kept across detach and attach).
  void setQuiet(const PciFunction *fn, bool quiet);

 private:
  struct Slot {
    PciFunction *fn;
    std::string name;
    bool quiet;  // the function is one of quiet_
  };
  bool quiet(const PciFunction *fn) const;
  using Functions = std::map<PciAddress, Slot>;
  // The function at `a` (null: none). The last one found is kept: a driver
  // talks to one function many times in a row. Emptied at attach and detach.
  const Slot *slotAt(PciAddress a) const;
  const Slot *search(PciAddress a) const;
  Platform &platform_;
  Trace &trace_;
  Functions functions_;
  std::vector<const PciFunction *> quiet_;
  // The last function found (its address packed as slotAt packs it; kNoAddress:
  // none kept) or null for an address with none.
  static constexpr uint32_t kNoAddress = 0xFFFFFFFFu;
  mutable uint32_t lastAddress_ = kNoAddress;
  mutable const Slot *lastSlot_ = nullptr;
};

}  // namespace emu
