#include "PciIo.h"

#include <algorithm>
#include <cstring>

#include "PciRootBridgeIo.h"
#include "emu/Concat.h"
#include "emu/Guid.h"
#include "emu/ImageCalls.h"
#include "emu/Text.h"
#include "emu/UnsupportedMember.h"

namespace emu {

namespace {

std::string handleText(Platform &p, EFI_HANDLE h) { return "h#" + std::to_string(p.handleId(h)); }
}  // namespace

PciIo::PciIo(Platform &p) : p_(p) {}

PciIo::~PciIo() = default;

EFI_HANDLE PciIo::publish(PciAddress at, uint32_t segment) {
  using P = EFI_PCI_IO_PROTOCOL;
  auto in = std::make_unique<Instance>();
  in->proto = {
      .PollMem = unsupportedMember<decltype(P::PollMem), "EFI_PCI_IO_PROTOCOL.PollMem">(),
      .PollIo = unsupportedMember<decltype(P::PollIo), "EFI_PCI_IO_PROTOCOL.PollIo">(),
      .Mem = {.Read = unsupportedMember<EFI_PCI_IO_PROTOCOL_IO_MEM, "EFI_PCI_IO_PROTOCOL.Mem.Read">(),
              .Write = unsupportedMember<EFI_PCI_IO_PROTOCOL_IO_MEM, "EFI_PCI_IO_PROTOCOL.Mem.Write">()},
      .Io = {.Read = unsupportedMember<EFI_PCI_IO_PROTOCOL_IO_MEM, "EFI_PCI_IO_PROTOCOL.Io.Read">(),
             .Write = unsupportedMember<EFI_PCI_IO_PROTOCOL_IO_MEM, "EFI_PCI_IO_PROTOCOL.Io.Write">()},
      .Pci = {.Read = hostEntry(PciRead), .Write = hostEntry(PciWrite)},
      .CopyMem = unsupportedMember<decltype(P::CopyMem), "EFI_PCI_IO_PROTOCOL.CopyMem">(),
      .Map = unsupportedMember<decltype(P::Map), "EFI_PCI_IO_PROTOCOL.Map">(),
      .Unmap = unsupportedMember<decltype(P::Unmap), "EFI_PCI_IO_PROTOCOL.Unmap">(),
      .AllocateBuffer = unsupportedMember<decltype(P::AllocateBuffer), "EFI_PCI_IO_PROTOCOL.AllocateBuffer">(),
      .FreeBuffer = unsupportedMember<decltype(P::FreeBuffer), "EFI_PCI_IO_PROTOCOL.FreeBuffer">(),
      .Flush = unsupportedMember<decltype(P::Flush), "EFI_PCI_IO_PROTOCOL.Flush">(),
      .GetLocation = hostEntry(GetLocation),
      .Attributes = unsupportedMember<decltype(P::Attributes), "EFI_PCI_IO_PROTOCOL.Attributes">(),
      .GetBarAttributes = unsupportedMember<decltype(P::GetBarAttributes), "EFI_PCI_IO_PROTOCOL.GetBarAttributes">(),
      .SetBarAttributes = unsupportedMember<decltype(P::SetBarAttributes), "EFI_PCI_IO_PROTOCOL.SetBarAttributes">(),
      .RomSize = 0,
      .RomImage = nullptr,
  };
  in->owner = this;
  in->handle = nullptr;
  in->at = at;
  in->location[0] = segment;
  in->location[1] = at.bus;
  in->location[2] = at.device;
  in->location[3] = at.function;
  p_.installProtocol(&in->handle, gEfiPciIoProtocolGuid, &in->proto);
  EFI_HANDLE h = in->handle;
  instances_.push_back(std::move(in));
  return h;
}

// A repeated call returns only the functions that have appeared since, and an empty list when
// there are none. The segment applies to the new handles alone.
std::vector<EFI_HANDLE> PciIo::publishAll(uint32_t segment) {
  std::vector<EFI_HANDLE> out;
  for (PciAddress a : p_.pci().present())
    if (handleOf(a) == nullptr) out.push_back(publish(a, segment));
  return out;
}

EFI_HANDLE PciIo::handleOf(PciAddress at) const {
  for (auto &in : instances_)
    if (in->at == at) return in->handle;
  return nullptr;
}

PciIo::Instance *PciIo::instance(EFI_HANDLE handle) {
  for (auto &in : instances_)
    if (in->handle == handle) return in.get();
  return nullptr;
}

void PciIo::setLocation(EFI_HANDLE handle, uint64_t segment, uint64_t bus, uint64_t device, uint64_t function) {
  if (Instance *in = instance(handle)) {
    in->location[0] = segment;
    in->location[1] = bus;
    in->location[2] = device;
    in->location[3] = function;
  }
}

// Armed under the handle's number, the same key config() checks. Pci.Write never consults this
// plan.
void PciIo::failConfigRead(EFI_HANDLE handle, FaultPlan plan) {
  if (instance(handle) != nullptr) readFault_.arm(p_.handleId(handle), plan);
}

void PciIo::failGetLocation(EFI_HANDLE handle, FaultPlan plan) {
  if (instance(handle) != nullptr) locationFault_.arm(p_.handleId(handle), plan);
}

EFI_STATUS PciIo::config(Instance &in, bool write, uint32_t width, uint32_t offset, uint64_t count, void *buffer) {
  EFI_STATUS st;
  const char *kind = write ? "pciio.pci-write" : "pciio.pci-read";
  // The units moved are gathered only for a record that is kept.
  const bool traced = p_.trace().keeps(kind);
  std::vector<uint64_t> units;
  if (traced) units.reserve(std::min<uint64_t>(count, 64));  // room for the units of a usual access at once
  std::optional<EFI_STATUS> fault;
  if (!write) {
    uint64_t id = p_.handleId(in.handle);
    fault = readFault_.check([&] { return "PciIo Pci.Read on " + handleText(p_, in.handle); }, id, {{"handle", id}});
  }
  if (fault) {
    st = *fault;
  } else if (offset > 0xFFF) {
    st = EFI_INVALID_PARAMETER;
  } else {
    uint64_t address = EFI_PCI_ADDRESS(in.at.bus, in.at.device, in.at.function, 0) | (uint64_t{offset} << 32);
    if (offset <= 0xFF) address = EFI_PCI_ADDRESS(in.at.bus, in.at.device, in.at.function, offset);
    st = rootBridgeConfigAccess(p_, write, width, address, count, buffer, traced ? &units : nullptr);
  }
  if (!p_.trace().admit(kind)) return st;
  char where[32];
  std::snprintf(where, sizeof where, "%02X:%02X.%X", in.at.bus, in.at.device, in.at.function);
  p_.trace().emit(kind,
                  concat(write ? "Pci.Write " : "Pci.Read ", where, " offset ", hex(offset, 3), " ",
                         rootBridgeWidthName(width), " x", std::to_string(count), " -> ", statusName(st)),
                  {{"handle", p_.handleId(in.handle)},
                   {"bus", in.at.bus},
                   {"device", in.at.device},
                   {"function", in.at.function},
                   {"offset", offset},
                   {"width", width},
                   {"widthName", rootBridgeWidthName(width)},
                   {"count", count},
                   {"values", std::move(units)},
                   {"status", statusName(st)}});
  return st;
}

EFI_STATUS EFIAPI PciIo::PciRead(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset, UINTN Count,
                                 VOID *Buffer) {
  Platform &p = Platform::current();
  Platform::CallerScope scope(p, __builtin_return_address(0));
  p.tplAtMost(Platform::kProtocolMemberTpl, "EFI_PCI_IO_PROTOCOL.Pci.Read");
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  auto *in = reinterpret_cast<Instance *>(This);
  return in->owner->config(*in, false, Width, Offset, Count, Buffer);
}

EFI_STATUS EFIAPI PciIo::PciWrite(EFI_PCI_IO_PROTOCOL *This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                  UINTN Count, VOID *Buffer) {
  Platform &p = Platform::current();
  Platform::CallerScope scope(p, __builtin_return_address(0));
  p.tplAtMost(Platform::kProtocolMemberTpl, "EFI_PCI_IO_PROTOCOL.Pci.Write");
  if (This == nullptr) return EFI_INVALID_PARAMETER;
  auto *in = reinterpret_cast<Instance *>(This);
  return in->owner->config(*in, true, Width, Offset, Count, Buffer);
}

EFI_STATUS EFIAPI PciIo::GetLocation(EFI_PCI_IO_PROTOCOL *This, UINTN *Segment, UINTN *Bus, UINTN *Device,
                                     UINTN *Function) {
  Platform &p = Platform::current();
  Platform::CallerScope scope(p, __builtin_return_address(0));
  p.tplAtMost(Platform::kProtocolMemberTpl, "EFI_PCI_IO_PROTOCOL.GetLocation");
  if (This == nullptr || Segment == nullptr || Bus == nullptr || Device == nullptr || Function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto *in = reinterpret_cast<Instance *>(This);
  uint64_t id = p.handleId(in->handle);
  EFI_STATUS st = in->owner->locationFault_
                      .check([&] { return "PciIo GetLocation on " + handleText(p, in->handle); }, id, {{"handle", id}})
                      .value_or(EFI_SUCCESS);
  if (st == EFI_SUCCESS) {
    *Segment = in->location[0];
    *Bus = in->location[1];
    *Device = in->location[2];
    *Function = in->location[3];
  }
  p.trace().emit("pciio.get-location",
                 "GetLocation " + handleText(p, in->handle) + " -> seg " + std::to_string(in->location[0]) + " bus " +
                     hex(in->location[1], 2) + " dev " + hex(in->location[2], 2) + " fn " +
                     std::to_string(in->location[3]) + " " + statusName(st),
                 {{"handle", p.handleId(in->handle)},
                  {"segment", in->location[0]},
                  {"bus", in->location[1]},
                  {"device", in->location[2]},
                  {"function", in->location[3]},
                  {"status", statusName(st)}});
  return st;
}

}  // namespace emu
