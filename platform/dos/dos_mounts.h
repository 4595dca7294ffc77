// Internal to platform/dos: what the system says of the disc mounted at a
// folder, for the label of a host folder drive (dos_image.h).
#pragma once

#include <string>

// The device of the disc file system (iso9660 or udf) whose root is
// mounted exactly at folder (a real path), from the text of
// /proc/self/mountinfo; false when none is (a copy on disk, a folder inside
// a disc, another file system).
bool dos_disc_mounted_at(const std::string& mountinfo, const std::string& folder, std::string* device);

// The label of a device from the names of /dev/disk/by-label as udev
// writes them (a blank as \x20): the name whose link leads to the device.
bool dos_device_label(const std::string& device, std::string* label);
