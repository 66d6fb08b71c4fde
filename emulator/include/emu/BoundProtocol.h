// A protocol interface handed to drivers, followed by the model that answers
// it. The members of an interface table are static EFIAPI functions; each
// finds its model from `This`, which points at the interface, which is the
// first member here:
//
//   BoundProtocol<EFI_SMM_BASE_PROTOCOL, SmmBase> iface_;   // in the model
//   iface_.model = this; iface_.proto = {...};               // in its constructor
//   SmmBase &m = decltype(iface_)::of(This);                 // in a member
#pragma once

#include <cstddef>
#include <type_traits>

namespace emu {

template <class Protocol, class Model>
struct BoundProtocol {
  Protocol proto{};
  Model *model = nullptr;

  static Model &of(const Protocol *This) {
    static_assert(std::is_standard_layout_v<BoundProtocol>, "the interface must start the instance");
    static_assert(offsetof(BoundProtocol, proto) == 0);
    return *reinterpret_cast<const BoundProtocol *>(This)->model;
  }
};

}  // namespace emu
