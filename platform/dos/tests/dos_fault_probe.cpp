// Makes a fixed series of counted calls and prints, for each, "o" when it
// succeeded and "F" when it failed, so that a test can see which call an
// armed DOS_FAULT made fail: one open, four writes, two seeks, two commits,
// two reads.
#include <cstdio>

#include "platform/dos/dos_file.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int h = dos_create(argv[1]);
  std::printf("open:%c", h >= 0 ? 'o' : 'F');
  if (h < 0) {
    std::printf("\n");
    return 0;
  }
  std::printf(" write:");
  for (int i = 0; i < 4; ++i) std::printf("%c", dos_write(h, "x", 1) == 1 ? 'o' : 'F');
  std::printf(" seek:");
  for (int i = 0; i < 2; ++i) std::printf("%c", dos_seek(h, 0, DosSeek::Set) == 0 ? 'o' : 'F');
  std::printf(" commit:");
  for (int i = 0; i < 2; ++i) std::printf("%c", dos_commit(h) == 0 ? 'o' : 'F');
  std::printf(" read:");
  char b;
  for (int i = 0; i < 2; ++i) std::printf("%c", dos_read(h, &b, 1) == 1 ? 'o' : 'F');
  std::printf("\n");
  dos_close(h);
  return 0;
}
