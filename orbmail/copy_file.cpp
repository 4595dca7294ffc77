#include "orbmail/copy_file.h"

#include <vector>

#include "platform/dos/dos_stat.h"
#include "platform/dos/dos_stream.h"

namespace {

constexpr std::size_t COPY_BLOCK = 32 * 1024;

CopyResult copy_stream(DosStream* in, DosStream* out) {
  std::vector<unsigned char> block(COPY_BLOCK);
  for (;;) {
    const std::size_t got = dos_fread(block.data(), 1, block.size(), in);
    if (got > 0 && dos_fwrite(block.data(), 1, got, out) != got) return CopyResult::WriteFailed;
    if (got < block.size()) return dos_ferror(in) ? CopyResult::ReadFailed : CopyResult::Copied;
  }
}

}  // namespace

CopyResult copy_file(const char* source, const char* destination) {
  DosStream* in = dos_fopen(source, "rb");
  if (in == nullptr) return CopyResult::SourceNotOpened;
  DosStream* out = dos_fopen(destination, "wb");
  if (out == nullptr) {
    dos_fclose(in);
    return CopyResult::DestinationNotOpened;
  }
  CopyResult result = copy_stream(in, out);
  if (result == CopyResult::Copied && dos_fcommit(out) != 0) result = CopyResult::WriteFailed;
  if (dos_fclose(out) != 0 && result == CopyResult::Copied) result = CopyResult::WriteFailed;
  dos_fclose(in);
  if (result != CopyResult::Copied) dos_delete(destination);
  return result;
}
