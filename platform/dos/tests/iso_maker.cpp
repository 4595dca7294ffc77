#include "platform/dos/tests/iso_maker.h"

#include <cstring>

namespace {

void put_723(std::string* b, std::size_t at, uint16_t v) {
  (*b)[at] = static_cast<char>(v & 0xFF);
  (*b)[at + 1] = static_cast<char>(v >> 8);
  (*b)[at + 2] = static_cast<char>(v >> 8);
  (*b)[at + 3] = static_cast<char>(v & 0xFF);
}

// 1994-10-16 12:30:00 UTC.
void put_time(std::string* b, std::size_t at) {
  const unsigned char t[7] = {94, 10, 16, 12, 30, 0, 0};
  std::memcpy(&(*b)[at], t, 7);
}

// Appends a directory record at *at; returns its length.
std::size_t put_record(std::string* b, std::size_t* at, const std::string& name, uint32_t extent, uint32_t size,
                       bool directory) {
  std::size_t length = 33 + name.size();
  if (length % 2 != 0) ++length;
  (*b)[*at] = static_cast<char>(length);
  put_733(b, *at + 2, extent);
  put_733(b, *at + 10, size);
  put_time(b, *at + 18);
  (*b)[*at + 25] = directory ? 2 : 0;
  put_723(b, *at + 28, 1);
  (*b)[*at + 32] = static_cast<char>(name.size());
  std::memcpy(&(*b)[*at + 33], name.data(), name.size());
  *at += length;
  return length;
}

void put_dir(std::string* b, std::size_t at, uint32_t self, uint32_t parent) {
  put_record(b, &at, std::string(1, '\0'), self, 2048, true);
  put_record(b, &at, std::string(1, '\1'), parent, 2048, true);
}

}  // namespace

void put_733(std::string* b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    (*b)[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    (*b)[at + 7 - i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
}

IsoMaker make_iso(const std::string& label) {
  IsoMaker iso;
  iso.bytes.assign(22 * IsoMaker::SECTOR, '\0');
  std::string* b = &iso.bytes;
  const std::size_t pvd = iso.sector(16);
  (*b)[pvd] = 1;
  std::memcpy(&(*b)[pvd + 1], "CD001", 5);
  (*b)[pvd + 6] = 1;
  std::memset(&(*b)[pvd + 8], ' ', 32);
  std::memset(&(*b)[pvd + 40], ' ', 32);
  std::memcpy(&(*b)[pvd + 40], label.data(), label.size() < 32 ? label.size() : 32);
  put_733(b, pvd + ISO_PVD_SPACE, 22);
  put_723(b, pvd + 120, 1);
  put_723(b, pvd + 124, 1);
  put_723(b, pvd + 128, 2048);
  std::size_t root = pvd + ISO_PVD_ROOT;
  put_record(b, &root, std::string(1, '\0'), IsoMaker::ROOT, 2048, true);
  std::memset(&(*b)[pvd + 190], ' ', 623);
  std::memcpy(&(*b)[pvd + 813], "1994101612300000", 16);
  (*b)[pvd + 881] = 1;
  const std::size_t end = iso.sector(17);
  (*b)[end] = static_cast<char>(255);
  std::memcpy(&(*b)[end + 1], "CD001", 5);
  (*b)[end + 6] = 1;

  put_dir(b, iso.sector(IsoMaker::ROOT), IsoMaker::ROOT, IsoMaker::ROOT);
  std::size_t at = iso.sector(IsoMaker::ROOT) + 68;
  put_record(b, &at, "README.TXT;1", IsoMaker::kReadme, sizeof README_TEXT - 1, false);
  put_record(b, &at, "SUB", IsoMaker::kSub, 2048, true);
  put_dir(b, iso.sector(IsoMaker::kSub), IsoMaker::kSub, IsoMaker::ROOT);
  at = iso.sector(IsoMaker::kSub) + 68;
  put_record(b, &at, "TOOL.ZIP;1", IsoMaker::kTool, sizeof TOOL_TEXT - 1, false);
  std::memcpy(&(*b)[iso.sector(IsoMaker::kReadme)], README_TEXT, sizeof README_TEXT - 1);
  std::memcpy(&(*b)[iso.sector(IsoMaker::kTool)], TOOL_TEXT, sizeof TOOL_TEXT - 1);
  return iso;
}

std::size_t iso_record(const IsoMaker& iso, uint32_t dir, const std::string& name) {
  std::size_t at = iso.sector(dir);
  const std::size_t end = at + IsoMaker::SECTOR;
  while (at < end && iso.bytes[at] != 0) {
    const auto length = static_cast<unsigned char>(iso.bytes[at]);
    const auto n = static_cast<unsigned char>(iso.bytes[at + ISO_REC_NAME_LEN]);
    if (iso.bytes.compare(at + ISO_REC_NAME, n, name) == 0 && n == name.size()) return at;
    at += length;
  }
  return std::string::npos;
}
