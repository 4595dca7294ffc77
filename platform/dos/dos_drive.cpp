#include "platform/dos/dos_drive.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "common/ascii_case.h"

namespace {

// What each letter's DOS_DRIVE_X said when it was last looked at. The
// platform's drive assignment does not change while a program runs, but
// tests set it at will, so the kind is decided again whenever the text is
// another one.
struct LetterKind {
  bool known = false;
  std::string value;
  bool exists = false;  // the name was there: a folder or an image
  bool image = false;
};
LetterKind g_letters[26];

}  // namespace

bool dos_letter_is_image(char letter) {
  if (letter < 'A' || letter > 'Z') return false;
  const char var[] = {'D', 'O', 'S', '_', 'D', 'R', 'I', 'V', 'E', '_', letter, '\0'};
  const char* value = std::getenv(var);
  if (value == nullptr || *value == '\0') return false;
  LetterKind& k = g_letters[letter - 'A'];
  if (!k.known || k.value != value || !k.exists) {
    struct stat st;
    k.known = true;
    k.value = value;
    k.exists = ::stat(value, &st) == 0;
    k.image = k.exists && S_ISREG(st.st_mode);
  }
  return k.image;
}

const DosDriveKind& dos_drive_of_path(const char* dos_path) {
  if (dos_path == nullptr || dos_path[0] == '\0' || dos_path[1] != ':') return DOS_HOST_DRIVE;
  if (dos_memory_owns_path(dos_path)) return DOS_MEMORY_DRIVE;
  if (dos_letter_is_image(ascii_upper(dos_path[0]))) return DOS_IMAGE_DRIVE;
  return DOS_HOST_DRIVE;
}

const DosDriveKind& dos_drive_of_handle(int handle) {
  if (dos_memory_owns_handle(handle)) return DOS_MEMORY_DRIVE;
  if (handle >= DOS_IMAGE_HANDLE_BASE && handle < DOS_IMAGE_HANDLE_BASE + DOS_IMAGE_HANDLES) return DOS_IMAGE_DRIVE;
  return DOS_HOST_DRIVE;
}

bool dos_list_directory(const char* dos_dir, std::vector<DosDirEntry>* entries) {
  return dos_drive_of_path(dos_dir).list(dos_dir, entries);
}
