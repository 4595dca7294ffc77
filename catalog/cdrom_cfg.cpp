#include "catalog/cdrom_cfg.h"

#include <cstdio>
#include <cstring>

#include "common/ascii_case.h"

const CfgReader BUILDER_CFG_READER = {'\n', nullptr, nullptr};

bool read_cfg_line(DosStream* in, char* out) {
  out[0] = '\0';
  if (dos_fgets(out, CFG_LINE_SIZE, in) == nullptr) {
    out[0] = '\0';
    return false;
  }
  const std::size_t len = std::strlen(out);
  if (len > 0 && out[len - 1] == '\n') out[len - 1] = '\0';
  return true;
}

int16_t cfg_decimal(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (value <= 32768) value = value * 10 + (*p - '0');
  }
  if (negative) value = -value;
  if (value > INT16_MAX) value = INT16_MAX;
  if (value < INT16_MIN) value = INT16_MIN;
  return static_cast<int16_t>(value);
}

static void print_text(const CfgReader& reader, const char* text) {
  if (reader.print != nullptr) {
    reader.print(text);
  } else {
    std::fputs(text, stdout);
  }
}

static bool starts_with_online(const char* line) {
  static const char keyword[] = "ONLINE";
  for (int i = 0; i < 6; ++i) {
    if (ascii_upper(line[i]) != keyword[i]) return false;  // also stops at the NUL of a short line
  }
  return true;
}

static void store_drive(const CfgReader& reader, const char* line, CdromEntry* entry) {
  if (line[0] == '\0' || line[1] != ':') {
    char warning[CFG_LINE_SIZE + 32];
    std::snprintf(warning, sizeof warning, "Invalid CD ROM Drive '%s'%c", line,
                  reader.warning_line_end);
    print_text(reader, warning);
  }
  std::size_t n = 0;
  while (n < 2 && line[n] != '\0') {
    entry->drive[n] = line[n];
    ++n;
  }
  entry->drive[n] = '\0';
}

bool read_cdrom_cfg(const char* path, CdromConfig* cfg, const CfgReader& reader) {
  std::memset(cfg, 0, sizeof *cfg);
  DosStream* in = dos_fopen(path, "r");
  if (in == nullptr) return false;

  char line[CFG_LINE_SIZE];
  if (read_cfg_line(in, line)) std::strcpy(cfg->catalogue_dir, line);
  read_cfg_line(in, line);
  read_cfg_line(in, line);
  if (read_cfg_line(in, line)) cfg->cd_count = cfg_decimal(line);
  if (cfg->cd_count > MAX_CDROMS) cfg->cd_count = MAX_CDROMS;

  // The count is a promise the file may not keep: an entry counts only when
  // the file holds its title and base name lines, so that a count of 99999
  // or a file cut short offers no entries that were never written.
  for (int i = 0; i < cfg->cd_count; ++i) {
    CdromEntry* entry = &cfg->entries[i];
    if (!read_cfg_line(in, line)) {
      cfg->cd_count = static_cast<int16_t>(i);
      break;
    }
    std::strcpy(entry->label, line);
    if (!read_cfg_line(in, line)) {
      std::memset(entry, 0, sizeof *entry);
      cfg->cd_count = static_cast<int16_t>(i);
      break;
    }
    std::strcpy(entry->base_name, line);
    if (reader.count_requests != nullptr) {
      entry->pending = reader.count_requests(entry->base_name, entry->label);
    }
    if (read_cfg_line(in, line)) entry->online = starts_with_online(line) ? 1 : 0;
    if (read_cfg_line(in, line)) store_drive(reader, line, entry);
  }
  // A read that fails is not the end of the file: the lines after it would
  // be taken as missing.
  const bool read_ok = !dos_ferror(in);
  dos_fclose(in);
  if (!read_ok) std::memset(cfg, 0, sizeof *cfg);
  return read_ok;
}
