// A scratch BBS for the web catalogue's tests: cdrom.cfg, a catalogue
// directory CAT/ with catalogues written the way the builder writes them
// (records appended to the .dat, keys inserted into the .idx by the
// engine), and the current directory moved into it for the test's life, as
// cdweb runs in the BBS directory.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "btree/btree.h"
#include "catalog/catalogue_key.h"
#include "catalog/description_file.h"
#include "testsupport/scratch_dir.h"

struct FixtureFile {
  int16_t lib;
  std::string name;
  std::string description;  // CP437 text; CR LF and the NUL are added
  int32_t size = 1000;
};

struct ScratchBbs : ScratchDir {
  const std::filesystem::path root = path();

  ScratchBbs() : ScratchDir("cdweb") {
    mkdir("CAT");
    enter();
  }

  // cdrom.cfg naming the CDs (label, base name), all on drive X:.
  void config(const std::vector<std::pair<std::string, std::string>>& cds) const {
    std::string text = "CAT\r\nline 2\r\nline 3\r\n" + std::to_string(cds.size()) + "\r\n";
    for (const auto& [label, base] : cds) text += label + "\r\n" + base + "\r\nONLINE\r\nX:\r\n";
    write("cdrom.cfg", text);
  }

  // Writes CAT/BASE.dat and CAT/BASE.idx holding the files in this order,
  // and CAT/BASE.dir naming the areas.
  void catalogue(const std::string& base, const std::vector<FixtureFile>& files,
                 const std::vector<std::pair<int16_t, std::string>>& areas = {}) const {
    std::string dat;
    std::vector<std::pair<std::string, int32_t>> keys;
    for (const FixtureFile& f : files) {
      FileRecord rec{};
      rec.lib = f.lib;
      std::strncpy(rec.name, f.name.c_str(), RECORD_NAME_MAX);
      rec.size = f.size;
      rec.time = 946684800;  // 2000-01-01
      std::strcpy(rec.location, "X:\\AREA");
      const std::string desc = f.description + "\r\n";
      rec.desc_len = static_cast<int16_t>(desc.size() + 1);
      keys.emplace_back(catalogue_key(f.lib, rec.name), static_cast<int32_t>(dat.size()));
      dat += description_entry_bytes(rec, desc.c_str());
    }
    write("CAT/" + base + ".dat", dat);
    const bool own_pool = cbinit(DEFAULT_BUFFERS, DEFAULT_BLOCK_SIZE) == 1;
    Tree* t = cbcreate(path("CAT/" + base + ".idx").c_str(), nullptr, DEFAULT_BLOCK_SIZE);
    for (const auto& [key, item] : keys) cbinsert(t, key.c_str(), catalogue_key_length(key), item, 0);
    cbclose(t);
    if (own_pool) cbexit();
    std::string dir = std::to_string(areas.size()) + "\r\n";
    for (const auto& [lib, name] : areas) dir += std::to_string(lib) + "\r\n" + name + "\r\nX:\\A\\FILES.BBS\r\nX:\\A\r\n";
    write("CAT/" + base + ".dir", dir);
  }
};
