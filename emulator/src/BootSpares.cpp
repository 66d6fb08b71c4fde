// The objects of the protocol database and the event list, kept from one
// boot to the next (see BootSpares in PlatformImpl.h). A boot must find each
// object as a new one would be: every field back to its default, the lists
// inside it emptied but keeping their storage.
#include "PlatformImpl.h"

namespace emu {

namespace {
template <class T>
std::unique_ptr<T> takeSpare(std::vector<std::unique_ptr<T>> &spares) {
  if (spares.empty()) return std::make_unique<T>();
  std::unique_ptr<T> p = std::move(spares.back());
  spares.pop_back();
  return p;
}
}  // namespace

BootSpares &BootSpares::kept() {
  static BootSpares spares;
  return spares;
}

std::unique_ptr<HandleObj> BootSpares::handle() { return takeSpare(handles); }
std::unique_ptr<ProtocolEntry> BootSpares::entry() { return takeSpare(entries); }
std::unique_ptr<EventObj> BootSpares::event() { return takeSpare(events); }
std::unique_ptr<Registration> BootSpares::registration() { return takeSpare(registrations); }

void BootSpares::giveBack(std::vector<std::unique_ptr<HandleObj>> &bootHandles,
                          std::vector<std::unique_ptr<EventObj>> &bootEvents,
                          std::vector<std::unique_ptr<Registration>> &bootRegistrations) {
  for (auto &h : bootHandles) {
    for (auto &e : h->protocols) {
      auto opens = std::move(e->opens);
      opens.clear();
      *e = ProtocolEntry{};
      e->opens = std::move(opens);
      entries.push_back(std::move(e));
    }
    auto protocols = std::move(h->protocols);
    protocols.clear();
    *h = HandleObj{};
    h->protocols = std::move(protocols);
    handles.push_back(std::move(h));
  }
  for (auto &e : bootEvents) {
    auto owner = std::move(e->owner);
    owner.clear();
    *e = EventObj{};
    e->owner = std::move(owner);
    events.push_back(std::move(e));
  }
  for (auto &r : bootRegistrations) {
    *r = Registration{};
    registrations.push_back(std::move(r));
  }
  bootHandles.clear();
  bootEvents.clear();
  bootRegistrations.clear();
  handleList.swap(bootHandles);
  eventList.swap(bootEvents);
  registrationList.swap(bootRegistrations);
}

void BootSpares::giveBackBlocks(PoolBlockMap &blocks) {
  while (!blocks.empty()) poolBlocks.push_back(blocks.extract(blocks.begin()));
}

PoolBlockMap::node_type BootSpares::blockNode(uintptr_t user) {
  if (poolBlocks.empty()) {
    PoolBlockMap one;
    one.try_emplace(user);
    return one.extract(one.begin());
  }
  PoolBlockMap::node_type node = std::move(poolBlocks.back());
  poolBlocks.pop_back();
  node.key() = user;
  return node;
}

}  // namespace emu
