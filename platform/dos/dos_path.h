// DOS path names on Linux.
//
// A DOS path is translated on every call: '\' and '/' both separate
// components; a drive prefix "X:" stands for the directory named by the
// environment variable DOS_DRIVE_X (letter in upper case), and a drive whose
// variable is unset or empty is like an empty drive: nothing on it is found
// and nothing can be created. A path without a drive is taken from the
// current directory, or from "/" when it starts with a separator; "X:NAME"
// is taken from the drive's directory, as no current directory is kept per
// drive. A component
// that does not exist as written is looked up in its directory without regard
// to the case of ASCII letters; when several names match, the one that sorts
// first byte by byte is taken. A name holding '*' or '?' is never found.
//
// "." is dropped and ".." goes up one component; on a drive or from the root
// it stops at the top, as DOS's own root directory is its own parent, so a
// path on a drive never leaves the drive's directory by name. Trailing blanks
// and trailing dots of any other component are ignored, as DOS ignored them:
// "CATALOG \FOO." names CATALOG\FOO.
#pragma once

#include <string>

// Translates dos_path to the host path that names it. Returns false when the
// path can name nothing: an unassigned drive, a wildcard, an empty path.
// A last component that exists in no letter case is kept as written (so that
// a file can be created under it); directories on the way are looked up.
bool dos_host_path(const char* dos_path, std::string* host_path);

// The drive letter of dos_path, in upper case, when the path starts with a
// drive ("X:") whose DOS_DRIVE_X is unset or empty; 0 for a path without a
// drive or on a mapped drive. Lets a program say why such a path names
// nothing.
char dos_unmapped_drive(const char* dos_path);
