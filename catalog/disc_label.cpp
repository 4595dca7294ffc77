#include "catalog/disc_label.h"

#include <cerrno>
#include <cstring>

#include "platform/dos/dos_stat.h"
#include "platform/dos/dos_stream.h"

namespace {

constexpr int LINE = 79;

bool read_line(DosStream* in, std::string* line) {
  char buf[LINE];
  if (dos_fgets(buf, sizeof buf, in) == nullptr) return false;
  *line = buf;
  if (!line->empty() && line->back() == '\n') line->pop_back();
  return true;
}

bool fits(const std::string& text) {
  if (text.size() > LINE - 1) return false;
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

}  // namespace

std::string disc_label_path(const CdromConfig& cfg, const char* base_name) {
  return std::string(cfg.catalogue_dir) + "\\" + base_name + ".vol";
}

bool read_disc_label(const CdromConfig& cfg, const char* base_name, DosVolumeLabel* label) {
  DosStream* in = dos_fopen(disc_label_path(cfg, base_name).c_str(), "rt", DosShare::DenyWrite);
  if (in == nullptr) return false;
  DosVolumeLabel got;
  const bool named = read_line(in, &got.name) && !got.name.empty();
  if (named && !read_line(in, &got.created)) got.created.clear();
  dos_fclose(in);
  if (!named) return false;
  *label = got;
  return true;
}

int write_disc_label(const CdromConfig& cfg, const char* base_name, const DosVolumeLabel* label) {
  const std::string path = disc_label_path(cfg, base_name);
  if (label == nullptr) {
    DosStat st;
    if (!dos_stat(path.c_str(), &st)) return 0;
    return dos_delete(path.c_str());
  }
  if (!fits(label->name) || !fits(label->created)) {
    errno = EINVAL;
    return -1;
  }
  const std::string work = path + ".new";
  DosStream* out = dos_fopen(work.c_str(), "wt", DosShare::DenyReadWrite);
  if (out == nullptr) return -1;
  dos_fprintf(out, "%s\n%s\n", label->name.c_str(), label->created.c_str());
  if (dos_fcommit(out) != 0) {
    const int err = errno;
    dos_fclose(out);
    dos_delete(work.c_str());
    errno = err;
    return -1;
  }
  if (dos_fclose(out) != 0 || dos_rename(work.c_str(), path.c_str()) != 0) {
    const int err = errno;
    dos_delete(work.c_str());
    errno = err;
    return -1;
  }
  return 0;
}

bool same_disc(const DosVolumeLabel& recorded, const DosVolumeLabel& in_drive) {
  if (recorded.name != in_drive.name) return false;
  return recorded.created.empty() || in_drive.created.empty() || recorded.created == in_drive.created;
}

std::string disc_label_text(const DosVolumeLabel& label) {
  return label.created.empty() ? label.name : label.name + " of " + label.created;
}
