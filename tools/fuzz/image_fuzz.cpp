// An ISO 9660 image from arbitrary bytes, in a drive: the image lives in
// memory (an anonymous memory file, named to the image drive through
// /proc/self/fd), and every folder and file of it is walked, stat'ed and
// read through the DOS calls the programs make, with the disc's label. No
// input may crash, read outside the image or leave a handle open; each
// input is a new file, so the drive takes it as another disc.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/dos_directory.h"
#include "platform/dos/dos_image.h"
#include "platform/dos/dos_stat.h"
#include "platform/dos/dos_stream.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

int g_image = -1;
int g_seen = 0;  // entries looked at for this input

void walk(const std::string& dir, int depth) {
  std::vector<DosDirEntry> entries;
  if (depth > 8 || !dos_list_directory(dir.c_str(), &entries)) return;
  for (const DosDirEntry& e : entries) {
    if (++g_seen > 200) return;
    fuzz_require(!e.name.empty() && e.name.find_first_of("\\/") == std::string::npos, "name DOS cannot spell");
    const std::string path = dir + "\\" + e.name;
    DosStat st{};
    if (!dos_stat(path.c_str(), &st)) continue;
    if (st.is_directory) {
      walk(path, depth + 1);
      continue;
    }
    DosStream* in = dos_fopen(path.c_str(), "rb");
    if (in == nullptr) continue;
    char buf[4096];
    int64_t total = 0;
    for (std::size_t n; total < (1 << 20) && (n = dos_fread(buf, 1, sizeof buf, in)) > 0;) total += static_cast<int64_t>(n);
    fuzz_require(total <= st.size, "read more than the file holds");
    fuzz_require(dos_fclose(in) == 0, "close failed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (g_image >= 0) ::close(g_image);
  g_image = ::memfd_create("image", MFD_CLOEXEC);
  fuzz_require(g_image >= 0, "no memory file");
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(g_image, data + done, size - done);
    fuzz_require(n > 0, "memory file not written");
    done += static_cast<std::size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(g_image);
  setenv("DOS_DRIVE_I", path.c_str(), 1);
  DosVolumeLabel label;
  if (dos_drive_label('I', &label)) fuzz_require(!label.name.empty(), "empty label");
  g_seen = 0;
  walk("I:", 0);
  fuzz_require(dos_image_open_handles() == 0, "an image handle left open");
  return 0;
}
