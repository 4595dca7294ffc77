#include "orbmail/copy_file.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/dos/dos_confine.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_stat.h"
#include "platform/dos/dos_stream.h"

namespace {

constexpr std::size_t COPY_BLOCK = 32 * 1024;

CopyResult copy_data(int in, DosStream* out, std::string* why) {
  std::vector<unsigned char> block(COPY_BLOCK);
  for (;;) {
    const long got = dos_read(in, block.data(), block.size());
    if (got < 0) {
      *why = std::strerror(errno);
      return CopyResult::ReadFailed;
    }
    const auto n = static_cast<std::size_t>(got);
    if (n > 0 && dos_fwrite(block.data(), 1, n, out) != n) {
      *why = std::strerror(errno);
      return CopyResult::WriteFailed;
    }
    // A short block, an empty one included, is the end of the file: 70000 bytes come as 32768,
    // 32768 and 4464, while exactly 32768 bytes need a second read that gives 0.
    if (n < block.size()) return CopyResult::Copied;
  }
}

}  // namespace

CopyResult copy_file(const char* source, const char* destination, std::string* why, bool new_name) {
  bool refused = false;
  const int in = dos_open_regular_inside_drive(source, why, &refused);
  if (in < 0) return refused ? CopyResult::SourceRefused : CopyResult::SourceNotOpened;
  DosStream* out = dos_fopen(destination, new_name ? "wbx" : "wb");
  if (out == nullptr) {
    *why = std::strerror(errno);
    dos_close(in);
    return CopyResult::DestinationNotOpened;
  }
  CopyResult result = copy_data(in, out, why);
  if (result == CopyResult::Copied && dos_fcommit(out) != 0) {
    *why = std::strerror(errno);
    result = CopyResult::WriteFailed;
  }
  if (dos_fclose(out) != 0 && result == CopyResult::Copied) {
    *why = std::strerror(errno);
    result = CopyResult::WriteFailed;
  }
  dos_close(in);
  if (result == CopyResult::Copied && dos_commit_directory(destination) != 0) {
    *why = std::strerror(errno);
    result = CopyResult::WriteFailed;
  }
  if (result != CopyResult::Copied) dos_delete(destination);
  return result;
}
