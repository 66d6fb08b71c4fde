/*
 * Routes block transfers requested through the protocol to device models, and reports host
 * notifications back to registered functions. Execute numbers the call, lets execute() settle the
 * device, data and status, then traces the finished record and appends it to done_. The hook may
 * call Execute again while the outer call is still open, so each call works on a local record.
 * Registrations take a separate path: Notify stores them and hostNotify calls those that match.
 */
#include "SmbusHc.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "emu/Guid.h"
#include "emu/ImageCalls.h"
#include "emu/KeptStorage.h"
#include "emu/Text.h"

namespace emu {

namespace {

const char *operationName(EFI_SMBUS_OPERATION op) {
  // Indexed by the enum's value, so the order must follow EFI_SMBUS_OPERATION: ReadBlock is 8 and
  // WriteBlock is 9.
  static const char *kNames[] = {"QuickRead", "QuickWrite", "ReceiveByte", "SendByte",
                                 "ReadByte",  "WriteByte",  "ReadWord",    "WriteWord",
                                 "ReadBlock", "WriteBlock", "ProcessCall", "BWBRProcessCall"};
  // The cast turns a negative value into a large one, so a single comparison guards both ends of
  // the table.
  return static_cast<unsigned>(op) < std::size(kNames) ? kNames[op] : "unknown";
}

std::string spaced(const std::vector<uint8_t> &bytes) {
  std::string s;
  s.reserve(bytes.size() * 3);
  for (uint8_t b : bytes) {
    if (!s.empty()) s += ' ';
    // substr(2) drops the prefix hex() puts before the digits, so the bytes 0x10 and 0x02 become
    // "10 02".
    s += hex(b, 2).substr(2);
  }
  return s;
}

}  // namespace

// Works bit by bit, high bit first. Passing an earlier result as crc continues that calculation
// over further bytes. For the single byte 01h, seven shifts give 80h; the eighth shifts the top
// bit out and XORs in 07h, so the result is 07h.
uint8_t smbusPec(std::span<const uint8_t> bytes, uint8_t crc) {
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

SmbusHc::SmbusHc(Platform &p) : p_(p) {
  iface_.proto = EFI_SMBUS_HC_PROTOCOL{
      .Execute = hostEntry(Execute),
      .ArpDevice = hostEntry(ArpDevice),
      .GetArpMap = hostEntry(GetArpMap),
      .Notify = hostEntry(Notify),
  };
  // The static members find their model through this field (Iface::of), so it is set before the
  // protocol is published.
  iface_.model = this;
  p_.installProtocol(&handle_, gEfiSmbusHcProtocolGuid, &iface_.proto);
  takeKept<SmbusHc>(done_);
}

SmbusHc::~SmbusHc() { giveKept<SmbusHc>(done_); }

void SmbusHc::attach(uint8_t address, SmbusDevice *dev, std::string name) {
  // Only the pointer is kept and nothing here deletes it, so the device must outlive its
  // attachment or be detached first.
  devices_.push_back({static_cast<uint8_t>(address & 0x7F), dev, std::move(name)});
}

// Removes every entry for the device, so one attached at several addresses leaves all of them at
// once.
void SmbusHc::detach(SmbusDevice *dev) {
  std::erase_if(devices_, [dev](const Attached &a) { return a.dev == dev; });
}

// With two devices at one address the earlier attachment wins. The pointer leads into devices_, so
// it is good only until the next attach or detach.
const SmbusHc::Attached *SmbusHc::deviceAt(uint8_t address) const {
  for (const auto &a : devices_)
    if (a.address == address) return &a;
  return nullptr;
}

size_t SmbusHc::notifyRegistrations(uint8_t address, uint16_t data) const {
  return std::count_if(registrations_.begin(), registrations_.end(),
                       [&](const Registration &r) { return r.address == address && r.data == data; });
}

// Rebuilds the bytes as they travel on the bus, because the code also covers addresses, command
// and count. A block read of 01h 02h from address 50h with command 10h is computed over A0 10 A1
// 02 01 02; the same data written gives A0 10 02 01 02.
uint8_t SmbusHc::pecOf(const SmbusTransaction &t) {
  const bool read = t.operation == EfiSmbusReadBlock;
  const std::vector<uint8_t> &data = read ? t.read : t.written;
  std::vector<uint8_t> wire;
  wire.reserve(4 + data.size());
  wire.push_back(static_cast<uint8_t>(t.address << 1));
  wire.push_back(t.command);
  if (read) wire.push_back(static_cast<uint8_t>(t.address << 1 | 1));
  wire.push_back(static_cast<uint8_t>(data.size()));
  wire.insert(wire.end(), data.begin(), data.end());
  return smbusPec(wire);
}

// ---------------------------------------------------------------------------
// EFI_SMBUS_HC_PROTOCOL

EFI_STATUS EFIAPI SmbusHc::Execute(CONST EFI_SMBUS_HC_PROTOCOL *This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
                                   EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation, BOOLEAN PecCheck,
                                   UINTN *Length, VOID *Buffer) {
  SmbusHc &m = Iface::of(This);
  // The return address has to be taken in this function itself, where it points into the calling
  // image; in a helper it would point back here.
  Platform::CallerScope scope(m.p_, __builtin_return_address(0));
  m.p_.tplAtMost(Platform::kProtocolMemberTpl, "EFI_SMBUS_HC_PROTOCOL.Execute");
  SmbusTransaction t;
  // Counted before any check, so refused calls use up an index too. This matters when choosing the
  // index for failExecute.
  t.index = ++m.started_;
  t.address = static_cast<uint8_t>(SlaveAddress.SmbusDeviceAddress);
  t.command = static_cast<uint8_t>(Command);
  t.operation = Operation;
  t.pec = PecCheck != 0;
  t.status = m.execute(t, Length, Buffer);
  // The device is looked up afresh because the hook may have attached or detached devices during
  // execute(), which would leave an earlier pointer dangling.
  m.traceTransaction(t, m.deviceAt(t.address));
  m.done_.push_back(std::move(t));
  return m.done_.back().status;
}

EFI_STATUS SmbusHc::execute(SmbusTransaction &t, UINTN *Length, VOID *Buffer) {
  // Calls refused by these checks reach neither the fault point, the device nor the hook.
  if (t.operation != EfiSmbusWriteBlock && t.operation != EfiSmbusReadBlock) return EFI_UNSUPPORTED;
  if (Length == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (t.operation == EfiSmbusWriteBlock) {
    // Only writes have their length checked here. A read may pass *Length 0, and any acceptable
    // reply is then too long for it.
    if (*Length == 0 || *Length > kBlockMax) return EFI_INVALID_PARAMETER;
    const uint8_t *src = static_cast<const uint8_t *>(Buffer);
    t.written.assign(src, src + *Length);
  }

  // The write data is already in the record by now, so a transaction that fails here still shows
  // what was to be sent.
  auto fault = executeFault_.check("SmbusHc.Execute", t.index, {{"index", t.index}, {"address", t.address}});
  if (fault && *fault != kEfiCrcError) return *fault;  // ended before the device was addressed

  const Attached *dev = deviceAt(t.address);
  bool ack = dev != nullptr && dev->dev->transact(t);
  // The hook also runs when nothing acknowledged. It sees the record with its initial EFI_SUCCESS,
  // since the real status is assigned only after execute() returns. depth_ keeps nested calls from
  // entering the hook again.
  if (hook_ && depth_ == 0) {
    ++depth_;
    hook_(t);
    --depth_;
  }
  if (!ack) {
    // Drops whatever a refusing device put in the reply, so the record and the trace show no data
    // for it. This exit comes before the injected PEC error, so a NACK yields failureStatus_ even
    // when both apply.
    t.read.clear();
    return failureStatus_;
  }
  if (fault) return *fault;  // the device answered; the host found the PEC byte wrong

  if (t.operation == EfiSmbusReadBlock) {
    if (t.read.empty() || t.read.size() > kBlockMax) return EFI_DEVICE_ERROR;  // byte count a host cannot take
    // With an 8-byte reply and *Length 4, both modes set *Length to 8, but only the lax one copies
    // 4 bytes. The copy must come first, as it still needs the caller's own length.
    if (t.read.size() > *Length) {
      if (laxLongReads_) std::memcpy(Buffer, t.read.data(), *Length);
      *Length = t.read.size();
      return laxLongReads_ ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Buffer, t.read.data(), t.read.size());
    *Length = t.read.size();
  }
  return EFI_SUCCESS;
}

void SmbusHc::traceTransaction(const SmbusTransaction &t, const Attached *dev) {
  if (!p_.trace().admit("smbus.execute")) return;
  const bool write = t.operation == EfiSmbusWriteBlock;
  const std::vector<uint8_t> &bytes = write ? t.written : t.read;
  // A PEC byte is shown only for these statuses; a write that ended in EFI_TIMEOUT, for example,
  // keeps its data in the trace but has a null pecByte.
  const bool onWire = t.status == EFI_SUCCESS || t.status == EFI_DEVICE_ERROR || t.status == EFI_BUFFER_TOO_SMALL ||
                      t.status == kEfiCrcError;
  const std::optional<uint8_t> pec =
      t.pec && onWire && !bytes.empty() ? std::optional<uint8_t>(pecOf(t)) : std::nullopt;
  TraceData data = {
      // clang-format off
      {"index", t.index},
      {"address", t.address},
      {"command", t.command},
      {"operation", operationName(t.operation)},
      {"pec", t.pec},
      {"pecByte", pec ? TraceData::Value(*pec) : TraceData::Value(nullptr)},
      {"length", bytes.size()},
      {"data", HexBytes{bytes}},
      {"status", statusName(t.status)},
      {"device", dev ? dev->name : ""},
      // clang-format on
  };
  std::string text = "SMBus " + hex(t.address, 2).substr(2) + "h " + operationName(t.operation) + " cmd " +
                     hex(t.command, 2).substr(2) + "h";
  if (!bytes.empty()) text += " [" + spaced(bytes) + "]";
  if (pec) text += " PEC " + hex(*pec, 2).substr(2) + "h";
  text += " -> " + statusName(t.status);
  if (dev) {
    // A device that keeps the default describe() returns an empty line and a null object, and then
    // neither is added.
    auto [line, fields] = dev->dev->describe(t);
    if (!line.empty()) text += ": " + line;
    if (!fields.is_null()) data.add("decoded", std::move(fields));
  }
  p_.trace().emit("smbus.execute", std::move(text), std::move(data));
}

EFI_STATUS EFIAPI SmbusHc::ArpDevice(CONST EFI_SMBUS_HC_PROTOCOL *This, BOOLEAN, EFI_SMBUS_UDID *,
                                     EFI_SMBUS_DEVICE_ADDRESS *) {
  SmbusHc &m = Iface::of(This);
  Platform::CallerScope scope(m.p_, __builtin_return_address(0));
  m.p_.tplAtMost(Platform::kProtocolMemberTpl, "EFI_SMBUS_HC_PROTOCOL.ArpDevice");
  m.p_.trace().emit("smbus.arp", "ArpDevice -> EFI_UNSUPPORTED", {{"status", "EFI_UNSUPPORTED"}});
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SmbusHc::GetArpMap(CONST EFI_SMBUS_HC_PROTOCOL *This, UINTN *, EFI_SMBUS_DEVICE_MAP **) {
  SmbusHc &m = Iface::of(This);
  Platform::CallerScope scope(m.p_, __builtin_return_address(0));
  m.p_.tplAtMost(Platform::kProtocolMemberTpl, "EFI_SMBUS_HC_PROTOCOL.GetArpMap");
  m.p_.trace().emit("smbus.arp", "GetArpMap -> EFI_UNSUPPORTED", {{"status", "EFI_UNSUPPORTED"}});
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SmbusHc::Notify(CONST EFI_SMBUS_HC_PROTOCOL *This, EFI_SMBUS_DEVICE_ADDRESS SlaveAddress, UINTN Data,
                                  EFI_SMBUS_NOTIFY_FUNCTION NotifyFunction) {
  SmbusHc &m = Iface::of(This);
  Platform::CallerScope scope(m.p_, __builtin_return_address(0));
  m.p_.tplAtMost(Platform::kProtocolMemberTpl, "EFI_SMBUS_HC_PROTOCOL.Notify");
  uint8_t address = static_cast<uint8_t>(SlaveAddress.SmbusDeviceAddress);
  EFI_STATUS st = EFI_SUCCESS;
  if (NotifyFunction == nullptr) {
    st = EFI_INVALID_PARAMETER;
  } else {
    // Duplicates are kept, so a function registered twice is called twice. Data is stored in full
    // width while hostNotify compares 16 bits, so a value above FFFFh never matches.
    m.registrations_.push_back({address, Data, NotifyFunction, m.p_.currentCaller()});
  }
  m.p_.trace().emit(
      "smbus.notify-register",
      "Notify for Host Notify from " + hex(address, 2).substr(2) + "h data " + hex(Data, 2) + " -> " + statusName(st),
      {{"address", address}, {"data", Data}, {"status", statusName(st)}});
  return st;
}

size_t SmbusHc::hostNotify(uint8_t address, uint16_t data) {
  // Works on a copy because a called function may register another, which could reallocate
  // registrations_ during the loop. Functions added that way wait for the next notification.
  std::vector<Registration> matching;
  for (const auto &r : registrations_)
    if (r.address == (address & 0x7F) && r.data == data) matching.push_back(r);
  p_.trace().emit("smbus.host-notify",
                  "Host Notify from " + hex(address, 2).substr(2) + "h data " + hex(data, 2) + ": " +
                      std::to_string(matching.size()) + " notify function(s)",
                  {{"address", address}, {"data", data}, {"calls", matching.size()}}, "platform");
  // Taking the maximum keeps the level from being lowered: at TPL_NOTIFY with the default
  // TPL_CALLBACK, the functions run at TPL_NOTIFY.
  EFI_TPL old = p_.raiseTpl(std::max(p_.currentTpl(), notifyTpl_));
  for (const auto &r : matching) {
    EFI_SMBUS_DEVICE_ADDRESS a{};
    a.SmbusDeviceAddress = address & 0x7F;
    callImage(r.fn, a, UINTN{data});
  }
  p_.restoreTpl(old);
  return matching.size();
}

}  // namespace emu
