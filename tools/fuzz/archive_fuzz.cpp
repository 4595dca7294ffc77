// An archive from arbitrary bytes, as the web catalogue's file page and
// search index read it (cdweb/archive_contents.h): the input is a ZIP file
// on the memory drive, read through the DOS calls with libarchive. No input
// may crash, read outside its buffers or leave a handle open, and what
// reaches the page keeps its bounds.
#include <cstdint>
#include <string>

#include "cdweb/archive_contents.h"
#include "tools/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string path = fuzz_memory_file("AREA\\TOOLS.ZIP", data, size);
  ArchiveContents c;
  const bool read = archive_contents(path, &c);
  fuzz_require(read || !c.problem.empty(), "refused without a reason");
  fuzz_require(c.members.size() <= ARCHIVE_MEMBERS_SHOWN, "more members kept than shown");
  fuzz_require(c.members.size() <= c.headers && c.headers <= ARCHIVE_HEADERS_READ, "headers beyond the bound");
  fuzz_require(!c.more || c.headers == ARCHIVE_HEADERS_READ, "more before the bound");
  fuzz_require(c.description.size() <= ARCHIVE_DESCRIPTION_MAX, "description beyond its bound");
  fuzz_require(!c.description_name.empty() || c.description.empty(), "a description without its name");
  for (const ArchiveMember& m : c.members) fuzz_require(m.name.size() <= ARCHIVE_NAME_MAX, "name beyond its bound");
  fuzz_require_all_closed();
  return 0;
}
