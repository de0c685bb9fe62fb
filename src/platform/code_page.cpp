// Upper-casing by the machine's ANSI code page.
#include "platform/layer.h"

namespace win {
namespace layer {

unsigned char upper(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
  // Code page 1252: the accented small letters and the three Latin-2 pairs.
  switch (c) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    // Subtracting 0x20 here would give 0xDF, the sharp s, so this letter needs its own case.
    case 0xFF: return 0x9F;
    default: break;
  }
  // 0xF7 is the division sign amid the letters; without the exception it would become 0xD7, the
  // multiplication sign. For example, 0xE9 becomes 0xC9.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 0x20);
  return c;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(upper(static_cast<unsigned char>(c)));
  return out;
}

bool same_nocase(std::string_view a, std::string_view b) {
  // Upper-casing maps one byte to one byte, so texts of different lengths can't match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(static_cast<unsigned char>(a[i])) != upper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace layer

// Changes exactly `length` bytes in place; a NUL neither stops it nor is needed.
DWORD CharUpperBuffA(LPSTR text, DWORD length) {
  if (text == nullptr) return 0;
  for (DWORD i = 0; i < length; ++i)
    text[i] = static_cast<char>(layer::upper(static_cast<unsigned char>(text[i])));
  return length;
}

}  // namespace win
