// Paths of one CD's catalogue files: the configured catalogue directory, a
// backslash, the CD's base name and the extension.
#pragma once

#include <string>

#include "catalog/cdrom_cfg.h"

std::string area_list_path(const CdromConfig& cfg, const char* base_name);   // "%s\\%s.dir"
std::string description_path(const CdromConfig& cfg, const char* base_name); // "%s\\%s.dat"
std::string index_path(const CdromConfig& cfg, const char* base_name);       // "%s\\%s.idx"
