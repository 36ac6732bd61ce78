// Where UTF-8 text may be cut: the one rule that every writer of pieces follows, so that no
// character is ever split between two writes.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// The length of the longest prefix of `bytes` that does not end inside a UTF-8 character: all of
// them, unless the last character is cut short, in which case its first bytes are left out.
// Bytes that are not UTF-8 are not held back, and neither is a text that is nothing but the
// start of one character (a piece too small to hold it whole), so text of any kind keeps moving.
constexpr std::size_t wholeCharactersPrefix(std::string_view bytes) {
  constexpr std::size_t longestCharacter = 4;
  const std::size_t size = bytes.size();
  for (std::size_t back = 1; back <= longestCharacter && back <= size; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[size - back]);
    if ((byte & 0xC0U) == 0x80U) continue;  // a continuation byte: look further back
    std::size_t length = 1;                 // ASCII, or a byte that starts nothing
    if ((byte & 0xE0U) == 0xC0U) length = 2;
    if ((byte & 0xF0U) == 0xE0U) length = 3;
    if ((byte & 0xF8U) == 0xF0U) length = 4;
    return length > back && back < size ? size - back : size;
  }
  return size;
}

}  // namespace platform
