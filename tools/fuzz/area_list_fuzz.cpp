// An area list (.dir) from arbitrary bytes, read as the builder reads it:
// the count line, then areas until the count is reached or a line is
// missing. Every field must stay within bounds and the reading must end.
#include <cstdint>
#include <cstring>

#include "catalog/area_list.h"
#include "platform/dos/dos_stream.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path = fuzz_memory_file("SAMPLE.DIR", data, size);
  DosStream* in = dos_fopen(path.c_str(), "r");
  fuzz_require(in != nullptr, "area list not opened");
  int16_t count = -1;
  if (read_area_count(in, &count)) {
    for (int k = 0; k < count; ++k) {
      AreaEntry area;
      std::memset(&area, 0, sizeof area);
      const AreaRead r = read_area(in, &area);
      fuzz_require(fuzz_terminated(area.area_name, sizeof area.area_name), "area_name unterminated");
      fuzz_require(fuzz_terminated(area.files_path, sizeof area.files_path), "files_path unterminated");
      fuzz_require(fuzz_terminated(area.location, sizeof area.location), "location unterminated");
      fuzz_require(std::strlen(area.location) < CFG_LINE_SIZE, "location longer than a line read");
      if (r != AreaRead::Ok) break;
    }
  }
  fuzz_require(dos_fclose(in) == 0, "area list close failed");
  fuzz_require_all_closed();
  return 0;
}
