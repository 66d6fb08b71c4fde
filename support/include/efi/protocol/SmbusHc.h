// EFI_SMBUS_HC_PROTOCOL: the SMBus host controller (PI specification, volume 5).
// Execute runs one SMBus transaction; Notify registers a function that the
// controller calls when a device sends a Host Notify with a given address and data.
#pragma once

#include "efi/EfiSystemTable.h"

// Lets drivers talk to SMBus devices through the host controller's own protocol. Each transaction
// goes through Execute, where the operation code decides how Command, Length and Buffer are used.
// ArpDevice and GetArpMap deal with address assignment and identify devices by UDID, while Notify
// works the other way round, with the controller calling the driver.
inline constexpr EFI_GUID gEfiSmbusHcProtocolGuid = {
    0xE49D33ED, 0x513D, 0x4634, {0xB6, 0x98, 0x6F, 0x55, 0xAA, 0x75, 0x1C, 0x1B}};

// A UINTN whose bits 0-6 are the 7-bit SMBus address.
struct EFI_SMBUS_DEVICE_ADDRESS {
  // Takes the address without the read/write bit: a device written as 0xA0 in 8-bit form is 0x50
  // here. Assigning 0xA0 would drop bit 7 and leave 0x20.
  UINTN SmbusDeviceAddress : 7;
};
static_assert(sizeof(EFI_SMBUS_DEVICE_ADDRESS) == 8, "passed by value as a UINTN");

typedef UINTN EFI_SMBUS_DEVICE_COMMAND;

// The direction is part of the code, so reading and writing the same register take different
// values.
enum EFI_SMBUS_OPERATION : UINT32 {
  EfiSmbusQuickRead,
  EfiSmbusQuickWrite,
  EfiSmbusReceiveByte,
  EfiSmbusSendByte,
  EfiSmbusReadByte,
  EfiSmbusWriteByte,
  EfiSmbusReadWord,
  EfiSmbusWriteWord,
  EfiSmbusReadBlock,
  EfiSmbusWriteBlock,
  EfiSmbusProcessCall,
  EfiSmbusBWBRProcessCall
};
static_assert(EfiSmbusReadBlock == 8 && EfiSmbusWriteBlock == 9, "operation codes of the PI specification");

struct EFI_SMBUS_UDID {
  UINT32 VendorSpecificId;
  UINT16 SubsystemDeviceId;
  UINT16 SubsystemVendorId;
  UINT16 Interface;
  UINT16 DeviceId;
  UINT16 VendorId;
  UINT8 VendorRevision;
  UINT8 DeviceCapabilities;
};
static_assert(sizeof(EFI_SMBUS_UDID) == 16);

// The address fills 8 bytes although it uses 7 bits, so an entry is 8 + 16 = 24 bytes.
struct EFI_SMBUS_DEVICE_MAP {
  EFI_SMBUS_DEVICE_ADDRESS SmbusDeviceAddress;
  EFI_SMBUS_UDID SmbusDeviceUdid;
};
static_assert(sizeof(EFI_SMBUS_DEVICE_MAP) == 24);

struct EFI_SMBUS_HC_PROTOCOL;

// Length is a pointer because it gives the buffer size in bytes on entry and the amount of data on
// return; reset it before reusing the variable.
typedef EFI_STATUS(EFIAPI *EFI_SMBUS_HC_EXECUTE_OPERATION)(CONST EFI_SMBUS_HC_PROTOCOL *This,
                                                           EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                                           EFI_SMBUS_DEVICE_COMMAND Command,
                                                           EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
                                                           UINTN *Length, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_SMBUS_HC_PROTOCOL_ARP_DEVICE)(CONST EFI_SMBUS_HC_PROTOCOL *This, BOOLEAN ArpAll,
                                                             EFI_SMBUS_UDID *SmbusUdid,
                                                             EFI_SMBUS_DEVICE_ADDRESS *SlaveAddress);
typedef EFI_STATUS(EFIAPI *EFI_SMBUS_HC_PROTOCOL_GET_ARP_MAP)(CONST EFI_SMBUS_HC_PROTOCOL *This, UINTN *Length,
                                                              EFI_SMBUS_DEVICE_MAP **SmbusDeviceMap);
// No context pointer is passed, so the function has to find its driver's state by other means,
// such as a global.
typedef EFI_STATUS(EFIAPI *EFI_SMBUS_NOTIFY_FUNCTION)(EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data);
typedef EFI_STATUS(EFIAPI *EFI_SMBUS_HC_PROTOCOL_NOTIFY)(CONST EFI_SMBUS_HC_PROTOCOL *This,
                                                         EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data,
                                                         EFI_SMBUS_NOTIFY_FUNCTION NotifyFunction);

struct EFI_SMBUS_HC_PROTOCOL {
  EFI_SMBUS_HC_EXECUTE_OPERATION Execute;
  EFI_SMBUS_HC_PROTOCOL_ARP_DEVICE ArpDevice;
  EFI_SMBUS_HC_PROTOCOL_GET_ARP_MAP GetArpMap;
  EFI_SMBUS_HC_PROTOCOL_NOTIFY Notify;
};
static_assert(offsetof(EFI_SMBUS_HC_PROTOCOL, Execute) == 0);
static_assert(offsetof(EFI_SMBUS_HC_PROTOCOL, Notify) == 24);
static_assert(sizeof(EFI_SMBUS_HC_PROTOCOL) == 32);
