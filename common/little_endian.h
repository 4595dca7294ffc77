// Little-endian 16- and 32-bit fields, read and written byte by byte.
//
// Every record the system keeps in a file or hands across the BBS link has a
// fixed little-endian layout (docs/formats.md). Going byte by byte keeps the
// bytes the same on any host and never reads a field through a misaligned
// pointer. The signed forms give back the two's-complement value of the
// same bytes, as the DOS programs stored their int and long fields.
#pragma once

#include <cstdint>

inline uint16_t load_u16le(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t load_u32le(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void store_u16le(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

inline void store_u32le(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

inline int16_t load_i16le(const unsigned char* p) { return static_cast<int16_t>(load_u16le(p)); }
inline int32_t load_i32le(const unsigned char* p) { return static_cast<int32_t>(load_u32le(p)); }
inline void store_i16le(unsigned char* p, int16_t v) { store_u16le(p, static_cast<uint16_t>(v)); }
inline void store_i32le(unsigned char* p, int32_t v) { store_u32le(p, static_cast<uint32_t>(v)); }
