// ASF SMBus messages: every exchange with the ASF controller is one SMBus
// transaction (block write with PEC; the boot options are one block read).
#include "MgmtAlert.h"
#include "efi/guid/AsfVariables.h"
#include "lib/SupportLib.h"

#define SMBUS_BLOCK_MAX 32

namespace {

struct WATCHDOG_START_MESSAGE {
  UINT8 Data[4 + ASF_PET_FIXED_BYTES + 5];
};
static_assert(sizeof(WATCHDOG_START_MESSAGE) == 18, "Start Watchdog Timer carries 18 data bytes");

// Where the per-call fields sit: the alert's source type, and the event data
// byte naming the timer (02h the BIOS/POST timer, 04h the OS timer).
constexpr UINT8 PET_SOURCE_TYPE = 3;
constexpr UINT8 PET_TIMER_NUMBER = 1;

// Watchdog 2, timer expired, critical, from the controller itself.
constexpr WATCHDOG_START_MESSAGE WATCHDOG_START = [] {
  WATCHDOG_START_MESSAGE Message{};
  Message.Data[0] = ASF_SUB_START_WATCHDOG;
  Message.Data[1] = ASF_VERSION;
  AsfPutPetAlert(&Message.Data[4], {.SensorType = 0x23,
                                    .EventType = 0x6F,
                                    .Offset = 0x00,
                                    .SourceType = 0x00,
                                    .Severity = 0x10,
                                    .SensorDevice = (UINT8)(ASF_SMBUS_ADDRESS << 1),
                                    .SensorNumber = 0x00,
                                    .Entity = 0x07,
                                    .EntityInstance = 0x01,
                                    .EventDataCount = 5,
                                    .EventData = {0x54, 0x00, 0x6D, 0x65, 0x4F}});
  return Message;
}();

}  // namespace

// The controller sees its own copy of the data: the caller's bytes may be
// constant data, and Execute's buffer is in/out by contract.
EFI_STATUS AsfSendMessage(UINT8 Command, UINTN Length, CONST UINT8 *Data) {
  UINT8 Buffer[SMBUS_BLOCK_MAX];
  if (gSmbusHc == NULL) return EFI_NOT_READY;
  if (Length > SMBUS_BLOCK_MAX || (Length != 0 && Data == NULL)) return EFI_INVALID_PARAMETER;
  LibCopyMem(Buffer, Data, Length);
  return gSmbusHc->Execute(gSmbusHc, gAsfDeviceAddress, Command, EfiSmbusWriteBlock, TRUE, &Length, Buffer);
}

EFI_STATUS AsfSetSystemState(UINT8 State) {
  CONST UINT8 Message[] = {ASF_SUB_SET_SYSTEM_STATE, ASF_VERSION, State};
  return AsfSendMessage(ASF_CMD_SYSTEM_STATE, sizeof Message, Message);
}

// The BIOS/POST timer (source 00h) is started by the ready sequence and
// swapped for the OS timer (source 48h) at ReadyToBoot. A timeout of 0 means
// the timer is not used; "Setup" is read afresh on every call.
EFI_STATUS AsfWatchdogControl(UINT8 EventSourceType, BOOLEAN Start) {
  EFI_STATUS Status = AsfReadSetup();
  if (EFI_ERROR(Status)) return Status;
  if (AsfSetupUint8(SETUP_WATCHDOG_ENABLE_OFFSET) == 0) return EFI_SUCCESS;

  if (!Start) {
    if (AsfSetupUint16(SETUP_BIOS_WATCHDOG_TIMEOUT_OFFSET) == 0) return EFI_SUCCESS;  // never started
    static CONST UINT8 Stop[] = {ASF_SUB_STOP_WATCHDOG, ASF_VERSION};
    return AsfSendMessage(ASF_CMD_WATCHDOG, sizeof Stop, Stop);
  }

  BOOLEAN Os = EventSourceType != ASF_EVENT_SOURCE_BIOS;
  UINT16 Timeout = AsfSetupUint16(Os ? SETUP_OS_WATCHDOG_TIMEOUT_OFFSET : SETUP_BIOS_WATCHDOG_TIMEOUT_OFFSET);
  if (Timeout == 0) return EFI_SUCCESS;

  // Start Watchdog Timer: timeout LSB first, then the PET alert sent on
  // expiry. Built at compile time; only the timeout, the source and the
  // timer's number differ between calls.
  WATCHDOG_START_MESSAGE Message = WATCHDOG_START;
  Message.Data[2] = (UINT8)Timeout;
  Message.Data[3] = (UINT8)(Timeout >> 8);
  Message.Data[4 + PET_SOURCE_TYPE] = EventSourceType;
  Message.Data[4 + ASF_PET_FIXED_BYTES + PET_TIMER_NUMBER] = Os ? 0x04 : 0x02;
  return AsfSendMessage(ASF_CMD_WATCHDOG, sizeof Message.Data, Message.Data);
}

// Get Boot Options. A Return Boot Options reply is kept and answered by one
// Clear Boot Options echoing its version byte; anything else is not kept.
EFI_STATUS AsfReadBootOptions(VOID) {
  UINT8 Reply[ASF_BOOT_OPTIONS_SIZE] = {};
  UINTN Length = sizeof Reply;

  if (gSmbusHc == NULL) return EFI_UNSUPPORTED;
  if (EFI_ERROR(gSmbusHc->Execute(gSmbusHc, gAsfDeviceAddress, ASF_CMD_BOOT_OPTIONS, EfiSmbusReadBlock, TRUE, &Length,
                                  Reply))) {
    return EFI_UNSUPPORTED;
  }

  // Taken from whatever was read, before the sub-command test; a short reply
  // leaves the zeroed byte and so the flag as it was.
  if (Reply[ASF_BOOT_OPTIONS_LOCK_BYTE] & ASF_BOOT_OPTIONS_LOCK_POWER_BUTTON) gPwrBtnLockRequested = TRUE;
  if (Reply[0] != ASF_RETURN_BOOT_OPTIONS) return EFI_SUCCESS;

  LibCopyMem(&gAsfBootOptions, Reply, sizeof gAsfBootOptions);
  CONST UINT8 Clear[] = {ASF_SUB_CLEAR_BOOT_OPTIONS, Reply[1]};
  AsfSendMessage(ASF_CMD_BOOT_OPTIONS, sizeof Clear, Clear);
  return EFI_SUCCESS;
}

// Publishes the controller's address in "ASFDevAddress" for other firmware
// (boot services only); written only when missing or different.
EFI_STATUS AsfPublishDeviceAddress(VOID) {
  UINT8 Stored = 0;
  UINTN Size = sizeof Stored;

  gAsfDeviceAddress.SmbusDeviceAddress = ASF_SMBUS_ADDRESS;
  UINT8 Address = (UINT8)gAsfDeviceAddress.SmbusDeviceAddress;
  EFI_STATUS Status = gRT->GetVariable(u"ASFDevAddress", &gAsfDevAddressVariableGuid, NULL, &Size, &Stored);
  if ((EFI_ERROR(Status) || (Stored & 0x7F) != Address) && Address != 0) {
    gRT->SetVariable(u"ASFDevAddress", &gAsfDevAddressVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof Address,
                     &Address);
  }
  return EFI_SUCCESS;
}

// ASF_BOOT_PROTOCOL.GetBootOptions: the caller's buffer holds at least 13 bytes.
EFI_STATUS EFIAPI AsfCopyBootOptions(ASF_BOOT_PROTOCOL *This, VOID *Buffer) {
  (VOID) This;
  if (Buffer == NULL) return EFI_INVALID_PARAMETER;
  gBS->CopyMem(Buffer, &gAsfBootOptions, sizeof gAsfBootOptions);
  return EFI_SUCCESS;
}
