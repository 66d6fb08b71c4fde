// The platform's SMBIOS table service: SMBIOS_STRUCTURE_PROTOCOL. Its members
// take no instance argument; the calls reach the model of the current platform.
//
//   AddStructure   checks the structure (formatted area of at least 4 bytes,
//                  string set closed by a double zero exactly at Size), copies
//                  it, gives the copy the next free handle (from 0x0100) and
//                  appends it. A malformed structure: EFI_INVALID_PARAMETER and
//                  violation "smbios.malformed".
//   ReadStructure, ReadStructureByType, WriteStructure, DeleteStructure
//                  EFI_UNSUPPORTED (no driver of this platform uses them).
// Fault injection: failAddStructure (fault point "Smbios.AddStructure").
//
// dump() lays the collection out as `dmidecode --dump-bin` does, which
// `dmidecode --from-dump FILE` reads: an SMBIOS 2.x entry point at offset 0
// whose table address is 0x20, and the table at 0x20 closed by an
// end-of-table structure (type 127).
//
// Trace kind: smbios.add {status, type, length, handle (assigned), size,
//             bytes (hex, as given), strings [...]}
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "efi/protocol/SmbiosStructure.h"
#include "emu/FaultPoint.h"
#include "emu/Platform.h"

namespace emu {

class Smbios : public Model {
 public:
  static constexpr uint16_t kFirstHandle = 0x0100;
  static constexpr uint32_t kTableOffset = 0x20;  // in dump()
  static constexpr uint8_t kVersionMajor = 2, kVersionMinor = 4;

  explicit Smbios(Platform &p, bool install = true);
  ~Smbios() override;

  void install();
  void uninstall();

  struct Structure {
    uint16_t handle = 0;
    std::vector<uint8_t> bytes;  // as stored: handle field set to `handle`
    std::string image;
    uint8_t type() const { return bytes.at(0); }
    std::vector<std::string> strings() const;
  };
  const std::vector<Structure> &structures() const { return structures_; }
  std::vector<const Structure *> ofType(uint8_t type) const;

  std::vector<uint8_t> dump() const;
  bool writeDump(const std::string &path) const;

  void failAddStructure(FaultPlan plan) { addFault_.arm(plan); }

 private:
  static EFI_STATUS EFIAPI AddStructure(UINT8 *Structure, UINT16 Size);

  Platform &p_;
  SMBIOS_STRUCTURE_PROTOCOL proto_;
  EFI_HANDLE handle_ = nullptr;
  bool installed_ = false;
  std::vector<Structure> structures_;
  uint16_t nextHandle_ = kFirstHandle;
  FaultPoint addFault_{p_, "Smbios.AddStructure"};
};

}  // namespace emu
