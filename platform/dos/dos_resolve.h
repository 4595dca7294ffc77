// Internal to platform/dos: path translation that also hands back the host
// status of what it found, so that a status query costs one lookup.
#pragma once

#include <sys/stat.h>

#include <string>

// As dos_host_path; in addition *found is set when the host path names an
// existing file or directory, and *st then holds its status (stat, following
// symbolic links).
bool dos_resolve(const char* dos_path, std::string* host_path, struct stat* st, bool* found);
