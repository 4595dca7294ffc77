#include "catalog/catalogue_key.h"

#include <cstdio>
#include <cstring>

#include "common/ascii_case.h"

static std::string format_key(const char* number_format, int16_t lib, const char* name) {
  char number[16];
  std::snprintf(number, sizeof number, number_format, static_cast<int>(lib));
  return std::string(number) + name;
}

std::string catalogue_key(int16_t lib, const char* name) { return format_key("%2.2d", lib, name); }

std::string request_key(int16_t lib, const char* name) { return format_key("%02d", lib, name); }

bool record_is_for(const FileRecord& rec, int16_t lib, std::string_view name) {
  return rec.lib == lib && ascii_iequal(std::string_view(rec.name, strnlen(rec.name, sizeof rec.name)), name);
}
