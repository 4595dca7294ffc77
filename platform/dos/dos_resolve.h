// Internal to platform/dos: path translation that also hands back the host
// status of what it found, so that a status query costs one lookup, and the
// pieces of it that a folder (dos_folder.h) uses once for many names.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

// As dos_host_path; in addition *found is set when the host path names an
// existing file or directory, and *st then holds its status (stat, following
// symbolic links).
bool dos_resolve(const char* dos_path, std::string* host_path, struct stat* st, bool* found);

// The name DOS takes for one path component: trailing blanks and dots
// dropped ("." and ".." are kept as they are).
std::string_view dos_component(std::string_view part);

// The drive letter of dos_path in upper case when it starts with one ("X:"),
// mapped or not; 0 otherwise.
char dos_drive_letter(const char* dos_path);

// The real path (every link resolved) of the folder the drive letter (upper
// case) is mapped to; false when it is unmapped or names nothing.
bool dos_drive_real_path(char letter, std::string* real);
