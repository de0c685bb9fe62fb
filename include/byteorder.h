// Readers of little- and big-endian numbers in byte buffers, matching the
// image builder's writers (put_u32_le and its kin).
#pragma once

#include <cstdint>

inline std::uint32_t get_u32_le(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
inline std::uint32_t get_u32_be(const std::uint8_t* p) {
  return std::uint32_t{p[3]} | std::uint32_t{p[2]} << 8 | std::uint32_t{p[1]} << 16 |
         std::uint32_t{p[0]} << 24;
}
inline std::uint16_t get_u16_le(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint16_t get_u16_be(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[1] | p[0] << 8);
}
