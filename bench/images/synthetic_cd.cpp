#include "bench/images/synthetic_cd.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

uint32_t next(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state;
}

std::string listing(int area, int files) {
  std::string text;
  for (int i = 0; i < files; ++i) {
    const std::string name = cd_file_name(area, i);
    switch (area % 3) {
      case 0:
        text += name + "  [" + std::to_string(i % 50) + "]  Program number " + std::to_string(i) +
                " of this area, a useful tool\r\n";
        text += "                               | second line of its description\r\n";
        break;
      case 1:
        text += name + "  " + std::to_string(cd_file_bytes(area, i).size()) +
                "  03-15-94  Another file for the synthetic disc\r\n";
        text += "                                  continued on a second line\r\n";
        break;
      default:
        text += name + " [00] A file described in one line only\r\n";
        text += " \r\n";
        break;
    }
  }
  return text;
}

}  // namespace

std::string cd_area_dir(int area) { return "AREA" + std::to_string(area); }

std::string cd_file_name(int area, int file) {
  char name[16];
  std::snprintf(name, sizeof name, "A%02dF%04d.ZIP", area % 100, file % 10000);
  return name;
}

std::vector<unsigned char> cd_file_bytes(int area, int file) {
  uint32_t state = static_cast<uint32_t>(area) * 100003u + static_cast<uint32_t>(file) * 7919u + 1;
  std::vector<unsigned char> bytes(200 + next(&state) % 16000);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(next(&state) >> 24);
  return bytes;
}

bool make_cd_folder(const SyntheticCd& cd, const std::string& dir, const std::string& bbs) {
  std::string area_list = std::to_string(cd.areas) + "\r\n";
  for (int a = 0; a < cd.areas; ++a) {
    const fs::path area = fs::path(dir) / cd_area_dir(a);
    fs::create_directories(area);
    std::ofstream(area / "FILES.BBS", std::ios::binary) << listing(a, cd.files_per_area);
    for (int i = 0; i < cd.files_per_area; ++i) {
      const std::vector<unsigned char> bytes = cd_file_bytes(a, i);
      std::ofstream out(area / cd_file_name(a, i), std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      if (!out) return false;
    }
    area_list += std::to_string(a + 1) + "\r\nArea " + std::to_string(a) + "\r\nX:\\" + cd_area_dir(a) +
                 "\\FILES.BBS\r\nX:\\" + cd_area_dir(a) + "\r\n";
  }
  fs::create_directories(fs::path(bbs) / "CAT");
  std::ofstream(fs::path(bbs) / "CAT" / "BENCH.dir", std::ios::binary) << area_list;
  std::ofstream cfg(fs::path(bbs) / "cdrom.cfg", std::ios::binary);
  cfg << "CAT\r\n\r\n\r\n1\r\nSynthetic disc\r\nBENCH\r\nONLINE\r\nX:\r\n";
  return static_cast<bool>(cfg);
}

bool make_cd_image(const std::string& dir, const std::string& image, const std::string& extensions) {
  const std::string cmd = "xorriso -report_about SORRY -outdev '" + image + "' " + extensions +
                          " -compliance iso_9660_level=1 -volid BENCH -map '" + dir + "' / >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::string cd_image_extensions(const std::string& kind) {
  if (kind == "plain") return "-rockridge off -joliet off";
  if (kind == "joliet") return "-rockridge off -joliet on";
  if (kind == "rockridge") return "-rockridge on -joliet off";
  return "";
}
