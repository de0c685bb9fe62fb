// Little- and big-endian numbers in byte buffers: the readers and the writers
// of every on-disk structure the library and its host program touch (the
// image's records, the drive layout answer, the partition snapshot, the FAT
// of a floppy). Nothing writes numbers onto buffers any other way.
#pragma once

#include <cstdint>

inline std::uint16_t get_u16_le(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint16_t get_u16_be(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[1] | p[0] << 8);
}
inline std::uint32_t get_u32_le(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
inline std::uint32_t get_u32_be(const std::uint8_t* p) {
  return std::uint32_t{p[3]} | std::uint32_t{p[2]} << 8 | std::uint32_t{p[1]} << 16 |
         std::uint32_t{p[0]} << 24;
}

// The low 16 or 32 bits of `value` at `destination`.
inline void put_u16_le(std::uint32_t value, std::uint8_t* destination) {
  destination[0] = static_cast<std::uint8_t>(value);
  destination[1] = static_cast<std::uint8_t>(value >> 8);
}
inline void put_u16_be(std::uint32_t value, std::uint8_t* destination) {
  destination[0] = static_cast<std::uint8_t>(value >> 8);
  destination[1] = static_cast<std::uint8_t>(value);
}
inline void put_u32_le(std::uint32_t value, std::uint8_t* destination) {
  for (int i = 0; i < 4; ++i) destination[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline void put_u32_be(std::uint32_t value, std::uint8_t* destination) {
  for (int i = 0; i < 4; ++i) destination[i] = static_cast<std::uint8_t>(value >> (8 * (3 - i)));
}
inline void put_u64_le(std::uint64_t value, std::uint8_t* destination) {
  for (int i = 0; i < 8; ++i) destination[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// ECMA-119's both-byte-order fields (7.2.3, 7.3.3): little-endian, then
// big-endian.
inline void put_both_u16(std::uint32_t value, std::uint8_t* destination) {
  put_u16_le(value, destination);
  put_u16_be(value, destination + 2);
}
inline void put_both_u32(std::uint32_t value, std::uint8_t* destination) {
  put_u32_le(value, destination);
  put_u32_be(value, destination + 4);
}
