// The catalogue key of the index (.idx): area number and file name. Its
// length counts the terminating NUL, which is part of the key. Keys compare
// without regard to the case of ASCII letters (default_compare), so FOO.ZIP
// and foo.zip in one area are the same key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/file_record.h"

// The builder's form "%2.2d%s": area 5 and FOO.ZIP give "05FOO.ZIP"; a
// negative area gives a sign before two digits ("-05").
std::string catalogue_key(int16_t lib, const char* name);

// The mailer's form "%02d%s" of a request: the same key for every area
// number from 0 up; a negative area gives "-5", which the builder never
// stores, so such requests are not found.
std::string request_key(int16_t lib, const char* name);

// Key length as passed to the index: the text and its NUL.
inline int16_t catalogue_key_length(const std::string& key) {
  return static_cast<int16_t>(key.size() + 1);
}

// Whether the record a key led to is the file of area lib named name (the
// name's letter case ignored). The key alone cannot tell: once a CD has
// areas above 99, area 23 with 0ZDE16.LBR and area 230 with ZDE16.LBR form
// the one key 230ZDE16.LBR, and the index holds the record of whichever
// was catalogued first. The record holds both the area and the name.
bool record_is_for(const FileRecord& rec, int16_t lib, std::string_view name);
