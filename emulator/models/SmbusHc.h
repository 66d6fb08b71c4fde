// SMBus host controller: EFI_SMBUS_HC_PROTOCOL over an emulated SMBus, on its
// own handle when the model is attached. Devices attach at 7-bit addresses.
//
// Members and their behaviour:
//
//   Execute     WriteBlock (9): Length 1-32 data bytes go to the device with the
//               command; ReadBlock (8): the device's reply (its byte count, at
//               most 32) is copied to Buffer, *Length = count; a reply longer
//               than *Length gives EFI_BUFFER_TOO_SMALL and copies nothing
//               (a lax host, setLaxLongReads: copies the first *Length bytes,
//               sets *Length to the device's count and returns EFI_SUCCESS).
//               With PecCheck the PEC byte (CRC-8, polynomial 07h) of the wire
//               bytes is computed and shown: write = addr|W, command, count,
//               data; read = addr|W, command, addr|R, count, data.
//               No device at the address, or a device NACK: EFI_DEVICE_ERROR,
//               or the status chosen with setFailureStatus (a host that
//               reports a bus time-out, EFI_TIMEOUT, or a PEC mismatch,
//               EFI_CRC_ERROR, for the failed transaction).
//               Null Length/Buffer or a write length outside 1-32:
//               EFI_INVALID_PARAMETER. Other operations: EFI_UNSUPPORTED.
//               A transaction failed with failExecute (fault point
//               "SmbusHc.Execute", keyed by the transaction's index): with
//               EFI_CRC_ERROR the device takes part and the PEC check fails
//               afterwards; with any other status (EFI_DEVICE_ERROR for a
//               collision, EFI_TIMEOUT for a hung bus) the device never sees
//               it. Either way *Length and Buffer are left as they were.
//   Notify      registers a function for (address, data); EFI_INVALID_PARAMETER
//               for a null function. Called by hostNotify().
//   ArpDevice, GetArpMap   EFI_UNSUPPORTED.
//
// While a transaction is in flight (the device has answered, Execute has not
// returned) the duringTransaction hook runs: a test can report a status code
// from there, as an interrupt handler could. Nested transactions (made from the
// hook) do not call the hook again.
//
// Trace kinds (data fields in docs/trace-format.md), emitted when a
// transaction completes, so a nested one shows before its outer one (index
// gives the order in which they started):
//   smbus.execute          {index, address, command, operation, pec, pecByte, length, data, status, device, decoded}
//   smbus.notify-register  {address, data}
//   smbus.host-notify      {address, data, calls}
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "efi/protocol/SmbusHc.h"
#include "emu/BoundProtocol.h"
#include "emu/FaultPoint.h"
#include "emu/Platform.h"

namespace emu {

struct SmbusTransaction {
  uint64_t index = 0;   // 1-based, bus-wide, in the order transactions started
  uint8_t address = 0;  // 7-bit
  uint8_t command = 0;
  EFI_SMBUS_OPERATION operation = EfiSmbusQuickRead;
  bool pec = false;
  std::vector<uint8_t> written;  // data bytes of a write (no count, no PEC)
  std::vector<uint8_t> read;     // data bytes the device returned (no count, no PEC)
  EFI_STATUS status = EFI_SUCCESS;
};

// A device on the emulated SMBus.
class SmbusDevice {
 public:
  virtual ~SmbusDevice() = default;
  // One transaction addressed to the device; a read fills t.read. False: NACK.
  virtual bool transact(SmbusTransaction &t) = 0;
  // The transaction's meaning for the trace: one line and a JSON object.
  virtual std::pair<std::string, nlohmann::json> describe(const SmbusTransaction &t) const {
    (void)t;
    return {};
  }
};

// EFI_CRC_ERROR, which a host controller returns when a transaction's PEC byte
// does not match (the support headers stop at the statuses the drivers use).
inline constexpr EFI_STATUS kEfiCrcError = EFIERR(27);

// Packet error code: CRC-8, polynomial 07h, initial value 0 (check value of
// "123456789" is F4h).
uint8_t smbusPec(std::span<const uint8_t> bytes, uint8_t crc = 0);

class SmbusHc : public Model {
 public:
  static constexpr unsigned kBlockMax = 32;

  explicit SmbusHc(Platform &p);
  ~SmbusHc() override;
  SmbusHc(const SmbusHc &) = delete;
  SmbusHc &operator=(const SmbusHc &) = delete;

  EFI_SMBUS_HC_PROTOCOL *protocol() { return &iface_.proto; }
  EFI_HANDLE handle() const { return handle_; }

  void attach(uint8_t address, SmbusDevice *dev, std::string name);
  void detach(SmbusDevice *dev);

  // A Host Notify from `address` with `data`: calls every function registered
  // through Notify for exactly that pair, at the notify level (default
  // TPL_CALLBACK, or the current level if higher). Returns how many were called.
  size_t hostNotify(uint8_t address, uint16_t data);
  void setNotifyTpl(EFI_TPL tpl) { notifyTpl_ = tpl; }

  void setFailureStatus(EFI_STATUS status) { failureStatus_ = status; }
  // A host that truncates a block read longer than the caller's buffer and
  // reports success with the device's whole count in *Length.
  void setLaxLongReads(bool on) { laxLongReads_ = on; }
  // Transactions that fail whatever the device does (every one, or the one
  // with this index).
  void failExecute(FaultPlan plan) { executeFault_.arm(plan); }
  void failExecute(uint64_t index, FaultPlan plan) { executeFault_.arm(index, plan); }

  using Hook = std::function<void(const SmbusTransaction &)>;
  void duringTransaction(Hook hook) { hook_ = std::move(hook); }

  // Back door: completed transactions in completion order; registrations.
  const std::vector<SmbusTransaction> &transactions() const { return done_; }
  size_t notifyRegistrations(uint8_t address, uint16_t data) const;

  static uint8_t pecOf(const SmbusTransaction &t);

 private:
  using Iface = BoundProtocol<EFI_SMBUS_HC_PROTOCOL, SmbusHc>;
  struct Attached {
    uint8_t address;
    SmbusDevice *dev;
    std::string name;
  };
  struct Registration {
    uint8_t address;
    UINTN data;
    EFI_SMBUS_NOTIFY_FUNCTION fn;
    std::string owner;
  };
  static EFI_STATUS EFIAPI Execute(CONST EFI_SMBUS_HC_PROTOCOL *This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                   EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
                                   UINTN *Length, VOID *Buffer);
  static EFI_STATUS EFIAPI ArpDevice(CONST EFI_SMBUS_HC_PROTOCOL *This, BOOLEAN ArpAll, EFI_SMBUS_UDID *SmbusUdid,
                                     EFI_SMBUS_DEVICE_ADDRESS *SlaveAddress);
  static EFI_STATUS EFIAPI GetArpMap(CONST EFI_SMBUS_HC_PROTOCOL *This, UINTN *Length,
                                     EFI_SMBUS_DEVICE_MAP **SmbusDeviceMap);
  static EFI_STATUS EFIAPI Notify(CONST EFI_SMBUS_HC_PROTOCOL *This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data,
                                  EFI_SMBUS_NOTIFY_FUNCTION NotifyFunction);

  EFI_STATUS execute(SmbusTransaction &t, UINTN *Length, VOID *Buffer);
  void traceTransaction(const SmbusTransaction &t, const Attached *dev);
  const Attached *deviceAt(uint8_t address) const;

  Platform &p_;
  Iface iface_{};
  EFI_HANDLE handle_ = nullptr;
  std::vector<Attached> devices_;
  std::vector<Registration> registrations_;
  std::vector<SmbusTransaction> done_;
  uint64_t started_ = 0;
  unsigned depth_ = 0;
  EFI_TPL notifyTpl_ = TPL_CALLBACK;
  EFI_STATUS failureStatus_ = EFI_DEVICE_ERROR;
  bool laxLongReads_ = false;
  Hook hook_;
  FaultPoint executeFault_{p_, "SmbusHc.Execute"};
};

}  // namespace emu
