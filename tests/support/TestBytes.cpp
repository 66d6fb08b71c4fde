/*
 * Drops spaces before parsing the hex digits, so "04 0D" and "040D" give the same bytes.
 */
#include "TestBytes.h"

#include <gtest/gtest.h>

#include <string>

#include "emu/Text.h"

std::vector<uint8_t> bytesOf(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c != ' ') digits += c;
  std::vector<uint8_t> out;
  EXPECT_TRUE(emu::parseHexBytes(digits, out)) << "not hex bytes: " << text;
  return out;
}
