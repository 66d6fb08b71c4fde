// Byte strings written the way a data sheet or a bus trace shows them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// "04 0D 15" -> {0x04, 0x0D, 0x15}. Text that is not hex byte pairs fails the
// calling test (and gives what was parsed so far).
std::vector<uint8_t> bytesOf(std::string_view text);
