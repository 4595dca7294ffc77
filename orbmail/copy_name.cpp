#include "orbmail/copy_name.h"

#include <cerrno>
#include <cstdio>

#include "bbstask/task.h"
#include "orbmail/open_shared.h"
#include "platform/dos/dos_stat.h"
#include "platform/dos/dos_stream.h"

namespace {

// Reads the stored number. A short file gives the bytes that are there (an
// empty one gives 0), as a read into a zeroed number always did.
bool read_counter(int32_t* stored) {
  DosStream* in = open_shared(CD_NUM_PATH, "rb", DosShare::DenyWrite);
  if (in == nullptr) return false;
  unsigned char bytes[4] = {0, 0, 0, 0};
  dos_fread(bytes, 1, sizeof bytes, in);
  const bool ok = !dos_ferror(in);
  const int error = errno;
  dos_fclose(in);
  errno = error;
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  *stored = static_cast<int32_t>(u);
  return ok;
}

// The new number is written to cd.new, committed, and renamed over cd.num;
// the directory is then committed. A reader, or a crash at any moment,
// finds the old number or the new one, never an empty or torn cd.num. The
// sharing protocol stays that of a write in place: cd.num (when it exists)
// and cd.new are both held exclusively until the rename is done, so a
// reader of cd.num keeps the writer out as before. With commit_folder clear
// the directory is left for the caller to commit.
bool write_counter(int32_t number, bool commit_folder = true) {
  DosStat st;
  DosStream* held = nullptr;
  if (dos_stat(CD_NUM_PATH, &st)) {
    held = open_shared(CD_NUM_PATH, "r+b", DosShare::DenyReadWrite);
    if (held == nullptr) return false;
  }
  // cd.new is made new under its name, which costs no listing of the
  // mailer's folder; only one left by a cut-off write is opened as it is.
  DosStream* out = open_shared(CD_NUM_NEW_PATH, "wbx", DosShare::DenyReadWrite);
  if (out == nullptr && errno == EEXIST) out = open_shared(CD_NUM_NEW_PATH, "wb", DosShare::DenyReadWrite);
  if (out == nullptr) {
    const int error = errno;
    if (held != nullptr) dos_fclose(held);
    errno = error;
    return false;
  }
  const auto u = static_cast<uint32_t>(number);
  const unsigned char bytes[4] = {static_cast<unsigned char>(u & 0xFF),
                                  static_cast<unsigned char>((u >> 8) & 0xFF),
                                  static_cast<unsigned char>((u >> 16) & 0xFF),
                                  static_cast<unsigned char>(u >> 24)};
  bool ok = dos_fwrite(bytes, 1, sizeof bytes, out) == sizeof bytes && dos_fcommit(out) == 0 &&
            dos_rename(CD_NUM_NEW_PATH, CD_NUM_PATH) == 0;
  int error = errno;
  if (!ok) dos_delete(CD_NUM_NEW_PATH);
  if (dos_fclose(out) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (held != nullptr) dos_fclose(held);
  if (ok && commit_folder && dos_commit_directory(CD_NUM_PATH) != 0) {
    ok = false;
    error = errno;
  }
  errno = error;
  return ok;
}

}  // namespace

std::string copy_name_for(int32_t number) {
  char name[16];
  std::snprintf(name, sizeof name, "CD%05d", static_cast<int>(number));
  return name;
}

namespace {

int32_t after(int32_t number) { return (number < 0 || number >= COPY_NUMBER_MAX) ? 0 : number + 1; }

// Whether a file or directory holds the copy name in the temporary directory.
bool taken(const std::string& temp_dir, int32_t number, const std::string& name, const std::string& destination,
           TempNames* names) {
  DosStat st;
  if (names == nullptr) return dos_stat(destination.c_str(), &st);
  if (names->chosen.count(number) != 0) return true;
  if (!names->opened) {
    // The folder is the directory without its trailing separator.
    dos_folder_open(temp_dir.substr(0, temp_dir.size() - 1).c_str(), &names->folder);
    names->opened = true;
  }
  return dos_folder_find(&names->folder, name.c_str(), &st) != DosFound::Missing;
}

// The number that follows the one stored in cd.num; 0 when there is none.
CopyName read_next(int32_t* next) {
  *next = 0;
  DosStat st;
  if (!dos_stat(CD_NUM_PATH, &st)) return CopyName::Chosen;
  int32_t stored = 0;
  if (!read_counter(&stored)) return CopyName::CounterUnreadable;
  *next = after(stored);
  return CopyName::Chosen;
}

}  // namespace

CopyName next_copy_number(int32_t* number) {
  int32_t next = 0;
  const CopyName r = read_next(&next);
  if (r != CopyName::Chosen) return r;
  if (!write_counter(next)) return CopyName::CounterUnwritable;
  *number = next;
  return CopyName::Chosen;
}

CopyName choose_copy_name(const std::string& temp_dir, std::string* name,
                          std::string* destination, TempNames* names) {
  int32_t number = 0;
  const CopyName r = read_next(&number);
  if (r != CopyName::Chosen) return r;
  for (int32_t tried = 0; tried < COPY_NAME_CANDIDATES; ++tried, number = after(number)) {
    *name = copy_name_for(number);
    *destination = temp_dir + *name;
    if (!taken(temp_dir, number, *name, *destination, names)) {
      if (!write_counter(number, names == nullptr)) return CopyName::CounterUnwritable;
      if (names != nullptr) {
        names->chosen.insert(number);
        names->counter_uncommitted = true;
      }
      return CopyName::Chosen;
    }
    task_printf(".");
  }
  return CopyName::NoFreeName;
}

bool commit_copy_counter(TempNames* names) {
  if (!names->counter_uncommitted) return true;
  if (dos_commit_directory(CD_NUM_PATH) != 0) return false;
  names->counter_uncommitted = false;
  return true;
}

void release_temp_names(TempNames* names) {
  if (names->opened) dos_folder_close(&names->folder);
  *names = TempNames{};
}
