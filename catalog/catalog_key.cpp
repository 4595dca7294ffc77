/*
 * Builds both key forms through one helper. The precision in %2.2d counts digits only, while the
 * width in %02d includes the sign.
 */
#include "catalog/catalog_key.h"

#include <cstdio>

static std::string format_key(const char* number_format, int16_t lib, const char* name) {
  char number[16];
  std::snprintf(number, sizeof number, number_format, static_cast<int>(lib));
  return std::string(number) + name;
}

std::string catalog_key(int16_t lib, const char* name) { return format_key("%2.2d", lib, name); }

std::string request_key(int16_t lib, const char* name) { return format_key("%02d", lib, name); }
