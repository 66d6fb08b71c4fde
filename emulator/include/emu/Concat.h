// Text joined from pieces in one string, sized once. A record's text is a
// chain of a dozen short pieces, and a chain of `+` grows (and reallocates)
// the string as it goes.
#pragma once

#include <string>
#include <string_view>

namespace emu {

template <class... Parts>
std::string concat(const Parts &...parts) {
  const std::string_view views[] = {std::string_view(parts)...};
  size_t size = 0;
  for (std::string_view v : views) size += v.size();
  std::string out;
  out.reserve(size);
  for (std::string_view v : views) out += v;
  return out;
}

}  // namespace emu
