// PCI configuration mechanism 1: a dword address written to port 0xCF8
// selects a function's configuration dword, which ports 0xCFC..0xCFF then
// read and write.
#pragma once

#include "efi/EfiBase.h"
#include "hw/RegisterField.h"

inline constexpr UINT16 PCI_CONFIG_ADDRESS_PORT = 0xCF8;
inline constexpr UINT16 PCI_CONFIG_DATA_PORT = 0xCFC;

// Fields of the configuration address.
using PCI_CONFIG_ADDRESS_ENABLE = REGISTER_FIELD<UINT32, 31, 31>;  // clear: the data port reaches nothing
using PCI_CONFIG_ADDRESS_BUS = REGISTER_FIELD<UINT32, 23, 16>;
using PCI_CONFIG_ADDRESS_DEVICE = REGISTER_FIELD<UINT32, 15, 11>;
using PCI_CONFIG_ADDRESS_FUNCTION = REGISTER_FIELD<UINT32, 10, 8>;
using PCI_CONFIG_ADDRESS_DWORD = REGISTER_FIELD<UINT32, 7, 2>;  // register offset / 4

// The address that selects the dword holding byte Register of the function.
constexpr UINT32 PciConfigAddress(UINT8 Bus, UINT8 Device, UINT8 Function, UINT8 Register) {
  return PCI_CONFIG_ADDRESS_ENABLE::Make(1) | PCI_CONFIG_ADDRESS_BUS::Make(Bus) |
         PCI_CONFIG_ADDRESS_DEVICE::Make(Device) | PCI_CONFIG_ADDRESS_FUNCTION::Make(Function) |
         PCI_CONFIG_ADDRESS_DWORD::Make((UINT32)Register >> 2);
}
