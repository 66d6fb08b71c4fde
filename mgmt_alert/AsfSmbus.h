// The ASF controller's SMBus vocabulary as this driver speaks it: where the
// controller sits, the commands and sub-commands of every message the driver
// sends, the version byte they carry, the boot-options bits the driver acts
// on, and the PET alert fields shared by the alert catalogue and the
// watchdog's expiry alert.
#pragma once

#include "efi/EfiBase.h"
#include "efi/protocol/AsfBoot.h"

#define ASF_SMBUS_ADDRESS 0x64      // 7-bit address of the ASF controller
#define ASF_READY_NOTIFY_DATA 0x83  // Host Notify data with which it announces itself
#define ASF_VERSION 0x10            // version byte after every sub-command

// SMBus commands (the command byte of each block transaction)
#define ASF_CMD_SYSTEM_STATE 0x01
#define ASF_CMD_WATCHDOG 0x02
#define ASF_CMD_BOOT_OPTIONS 0x03
#define ASF_CMD_PUSH_MESSAGE 0x04
#define ASF_CMD_STARTUP 0x22  // the driver's start-up message; not one of the ASF 2.0 commands

// Sub-commands (the first data byte)
#define ASF_SUB_STARTUP 0x01
#define ASF_SUB_START_WATCHDOG 0x13
#define ASF_SUB_STOP_WATCHDOG 0x14
#define ASF_SUB_CLEAR_BOOT_OPTIONS 0x15  // under ASF_CMD_BOOT_OPTIONS
#define ASF_SUB_PUSH_MESSAGE 0x15        // with retransmission, under ASF_CMD_PUSH_MESSAGE
#define ASF_SUB_SET_SYSTEM_STATE 0x18

// Event source types of the watchdog messages
#define ASF_EVENT_SOURCE_BIOS 0x00
#define ASF_EVENT_SOURCE_OS 0x48

// Return Boot Options: the bits the driver acts on, by byte of the reply
// (ASF_BOOT_OPTIONS.BootOptionsBitMask[0] is byte 9, [1] byte 10).
#define ASF_BOOT_OPTIONS_LOCK_BYTE offsetof(ASF_BOOT_OPTIONS, BootOptionsBitMask)
#define ASF_BOOT_OPTIONS_LOCK_POWER_BUTTON 0x02      // byte 9 bit 1
#define ASF_BOOT_OPTIONS_FORCE_PROGRESS_EVENTS 0x10  // byte 10 bit 4

// Special commands of the Return Boot Options reply
#define ASF_SPECIAL_NOP 0x00
#define ASF_SPECIAL_FORCE_PXE 0x01
#define ASF_SPECIAL_FORCE_HARD_DRIVE 0x02
#define ASF_SPECIAL_FORCE_SAFE_MODE 0x03
#define ASF_SPECIAL_FORCE_DIAGNOSTIC 0x04
#define ASF_SPECIAL_FORCE_CD_DVD 0x05

// A PET alert as it follows the sub-command and version (Push Message) or the
// timeout (Start Watchdog Timer): nine fixed bytes, then 0 to 5 event data
// bytes.
struct ASF_PET_ALERT {
  UINT8 SensorType;
  UINT8 EventType;
  UINT8 Offset;
  UINT8 SourceType;
  UINT8 Severity;
  UINT8 SensorDevice = 0xFF;  // unspecified, or the sender's 8-bit address
  UINT8 SensorNumber = 0x00;  // unspecified
  UINT8 Entity;
  UINT8 EntityInstance = 0x00;
  UINT8 EventDataCount;  // 0..5
  UINT8 EventData[5];
};

#define ASF_PET_FIXED_BYTES 9

// Writes Alert's bytes to Out (room for ASF_PET_FIXED_BYTES + EventDataCount)
// and returns how many were written.
constexpr UINT8 AsfPutPetAlert(UINT8 *Out, const ASF_PET_ALERT &Alert) {
  Out[0] = Alert.SensorType;
  Out[1] = Alert.EventType;
  Out[2] = Alert.Offset;
  Out[3] = Alert.SourceType;
  Out[4] = Alert.Severity;
  Out[5] = Alert.SensorDevice;
  Out[6] = Alert.SensorNumber;
  Out[7] = Alert.Entity;
  Out[8] = Alert.EntityInstance;
  for (UINT8 Index = 0; Index < Alert.EventDataCount; Index++)
    Out[ASF_PET_FIXED_BYTES + Index] = Alert.EventData[Index];
  return (UINT8)(ASF_PET_FIXED_BYTES + Alert.EventDataCount);
}
