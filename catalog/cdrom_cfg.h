// cdrom.cfg: the system's one configuration file, and the line reader that
// both programs use for it and for the area lists.
//
// The file is a text file read strictly by position: line 1 the catalogue
// directory, lines 2 and 3 unused, line 4 the number of CD-ROMs, then four
// lines per CD (title, catalogue base name, online marker, drive). Both the
// catalogue builder and the request mailer read it with read_cdrom_cfg; they
// differ only in how the drive warning ends and where it is printed, and in
// the mailer's count of queued requests per CD (CfgReader below).
#pragma once

#include <cstdint>

#include "platform/dos/dos_stream.h"

constexpr int MAX_CDROMS = 20;

// Read size of one line of cdrom.cfg or of an area list: at most 78
// characters are taken per read.
constexpr int CFG_LINE_SIZE = 79;

// Every text field holds at most one line read (78 characters) and its NUL.
constexpr int CFG_TEXT_SIZE = 81;

struct CdromEntry {
  char label[CFG_TEXT_SIZE];      // title shown to the operator
  char base_name[CFG_TEXT_SIZE];  // base name of the CD's .dir, .dat and .idx
  uint8_t online;                 // 1 when the online line starts with ONLINE (any case)
  char drive[3];                  // "D:" form; whatever the drive line gave
  int16_t pending;                // mailer only: requests queued for this CD
};

struct CdromConfig {
  char catalogue_dir[CFG_TEXT_SIZE];  // no trailing backslash
  int16_t cd_count;                   // entries in use; <= MAX_CDROMS, <= 0 means none
  CdromEntry entries[MAX_CDROMS];
};

// Reads the next line of a text stream, at most CFG_LINE_SIZE - 1 characters,
// into out (CFG_LINE_SIZE bytes). A trailing newline is removed; a longer line
// is taken in pieces, the rest being the following "line". Returns false when
// no character could be read (end of file, or a failed read: dos_ferror
// tells them apart), leaving out empty.
bool read_cfg_line(DosStream* in, char* out);

// The decimal conversion of count lines and area numbers: leading spaces and
// tabs skipped, an optional sign, digits up to the first non-digit; no digits
// gives 0. Values beyond the 16-bit range saturate at -32768 or 32767.
int16_t cfg_decimal(const char* text);

// What differs between the two programs that read cdrom.cfg.
struct CfgReader {
  // Ends the warning "Invalid CD ROM Drive '%s'": '\n' in the builder, '\r'
  // in the mailer.
  char warning_line_end;
  // Prints one complete message on the program's console; null prints on
  // standard output.
  void (*print)(const char* text);
  // Called right after an entry's base name is stored (only when its line
  // was read); the result becomes the entry's pending count. Null leaves the
  // count 0.
  int16_t (*count_requests)(const char* base_name, const char* label);
};

// The builder's reader: warning ended by '\n' on standard output, no counts.
extern const CfgReader BUILDER_CFG_READER;

// Clears *cfg, then reads the file at the DOS path into it. Returns false,
// with *cfg cleared, when the file cannot be opened or a read of it fails;
// the caller prints its own message and stops. The count is capped at
// MAX_CDROMS and the lines beyond are not read; it then becomes the number of
// entries whose title and base name lines the file holds (an entry cut short
// after its base name keeps its later fields empty, or 0). A negative count
// stays as read: it means no entries.
bool read_cdrom_cfg(const char* path, CdromConfig* cfg, const CfgReader& reader);
