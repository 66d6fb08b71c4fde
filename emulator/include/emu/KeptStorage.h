// Storage a model's lists keep from one model of its kind to the next. One
// platform lives at a time, and a fuzz run builds the same models at every
// boot: the lists a model fills while a boot runs (its transactions, its
// script) would be allocated and grown again each time. A model takes the
// kept storage, empty, when it is built and gives it back, cleared, when it
// goes; with two of a kind alive the second starts with none.
#pragma once

#include <vector>

namespace emu {

// The kept storage of lists of T in models of kind Owner.
template <class Owner, class T>
std::vector<T> &keptList() {
  static std::vector<T> list;
  return list;
}

// `list` takes the kept storage, emptied.
template <class Owner, class T>
void takeKept(std::vector<T> &list) {
  list.swap(keptList<Owner, T>());
  list.clear();
}

// `list` is cleared and its storage kept, if it has more than the kept one.
template <class Owner, class T>
void giveKept(std::vector<T> &list) {
  list.clear();
  if (keptList<Owner, T>().capacity() < list.capacity()) keptList<Owner, T>().swap(list);
}

}  // namespace emu
