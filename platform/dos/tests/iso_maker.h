// A small ISO 9660 image made byte by byte, for tests and fuzz seeds that
// need an image without any tool, and for damaging one on purpose.
//
// The image: sectors 0-15 empty, the primary volume descriptor at 16, the
// set terminator at 17, the root directory at 18, directory SUB at 19, and
// the files' data from 20 on. The root holds README.TXT;1 and SUB; SUB
// holds TOOL.ZIP;1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct IsoMaker {
  static constexpr std::size_t SECTOR = 2048;
  static constexpr uint32_t ROOT = 18, kSub = 19, kReadme = 20, kTool = 21;
  std::string bytes;
  std::size_t sector(uint32_t n) const { return n * SECTOR; }
};

// The well-formed image labelled label.
IsoMaker make_iso(const std::string& label = "TESTDISC");

// Writes a both-endian 32-bit number at offset.
void put_733(std::string* bytes, std::size_t offset, uint32_t value);

// The offset of the directory record named name (as recorded, ";1"
// included) in the directory at sector dir; npos when there is none.
std::size_t iso_record(const IsoMaker& iso, uint32_t dir, const std::string& name);

// Offsets inside a directory record and the volume descriptor.
constexpr std::size_t ISO_REC_EXTENT = 2, ISO_REC_SIZE = 10, ISO_REC_NAME_LEN = 32, ISO_REC_NAME = 33;
constexpr std::size_t ISO_PVD_SPACE = 80, ISO_PVD_ROOT = 156;

constexpr char README_TEXT[] = "Read me first.\r\n";
constexpr char TOOL_TEXT[] = "PK tool bytes";
