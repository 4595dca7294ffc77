/*
 * Reads the area list strictly by line position, one text line per field. A list that ends after
 * an area's name gives MissingFiles, with lib and area_name already overwritten.
 */
#include "catalog/area_list.h"

#include <cstring>

// A count line without leading digits still returns true, with a count of 0.
bool read_area_count(DosStream* in, int16_t* count) {
  char line[CFG_LINE_SIZE];
  if (!read_cfg_line(in, line)) return false;
  *count = cfg_decimal(line);
  return true;
}

AreaRead read_area(DosStream* in, AreaEntry* area) {
  char line[CFG_LINE_SIZE];
  if (!read_cfg_line(in, line)) return AreaRead::MissingNum;
  area->lib = cfg_decimal(line);
  if (!read_cfg_line(in, line)) return AreaRead::MissingName;
  std::strcpy(area->area_name, line);
  if (!read_cfg_line(in, line)) return AreaRead::MissingFiles;
  std::strcpy(area->files_path, line);
  if (!read_cfg_line(in, line)) return AreaRead::MissingLocation;
  std::strcpy(area->location, line);
  return AreaRead::Ok;
}
