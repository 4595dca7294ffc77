#include "tools/arealist/area_finder.h"

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;

namespace {

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool same_letters(const std::string& a, const std::string& b) { return upper(a) == upper(b); }

// The files.bbs of a directory, first in name order when the disc has more
// than one spelling; "" when there is none.
std::string listing_in(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (same_letters(name, "files.bbs") && it->is_regular_file(ec)) found.push_back(name);
  }
  std::sort(found.begin(), found.end());
  return found.empty() ? "" : found.front();
}

std::string dos_relative(const fs::path& root, const fs::path& dir) {
  std::string joined;
  for (const fs::path& part : dir.lexically_relative(root)) {
    if (part == ".") continue;
    if (!joined.empty()) joined += '\\';
    joined += part.string();
  }
  return joined;
}

// A DIRS.TXT path in the form used as the key: no drive, no leading or
// trailing backslash, upper case.
std::string title_key(std::string path) {
  if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
  std::replace(path.begin(), path.end(), '/', '\\');
  while (!path.empty() && path.front() == '\\') path.erase(0, 1);
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return upper(path);
}

}  // namespace

std::vector<FoundArea> find_areas(const fs::path& root) {
  std::vector<FoundArea> areas;
  std::error_code ec;
  const std::string at_root = listing_in(root);
  if (!at_root.empty()) areas.push_back({"", at_root});
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied,
                                           ec),
       end;
       !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
    const std::string listing = listing_in(it->path());
    if (!listing.empty()) areas.push_back({dos_relative(root, it->path()), listing});
  }
  std::sort(areas.begin(), areas.end(), [](const FoundArea& a, const FoundArea& b) {
    return upper(a.dir) < upper(b.dir);
  });
  return areas;
}

std::map<std::string, std::string> read_area_titles(const fs::path& root) {
  std::map<std::string, std::string> titles;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!same_letters(it->path().filename().string(), "DIRS.TXT")) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == '\x1A')) line.pop_back();
      const std::size_t path_end = line.find_first_of(" \t");
      if (line.empty() || line[0] == ' ' || line[0] == '\t' || path_end == std::string::npos) {
        continue;
      }
      const std::size_t text = line.find_first_not_of(" \t", path_end);
      if (text == std::string::npos) continue;
      titles.emplace(title_key(line.substr(0, path_end)), line.substr(text));
    }
    break;
  }
  return titles;
}

std::string area_list_text(const std::vector<FoundArea>& areas,
                           const std::map<std::string, std::string>& titles, char drive,
                           int first_area, std::vector<std::string>* warnings) {
  const std::string disc = std::string(1, drive) + ":";
  std::string body;
  int written = 0;
  for (const FoundArea& area : areas) {
    const std::string location = area.dir.empty() ? disc : disc + "\\" + area.dir;
    const std::string listing = location + "\\" + area.listing;
    const std::string shown = area.dir.empty() ? "\\" : area.dir;
    if (listing.size() > AREA_LINE_MAX) {
      warnings->push_back("skipped " + shown + ": its path is longer than 77 characters");
      continue;
    }
    if (listing.find_first_of("\r\n") != std::string::npos) {
      warnings->push_back("skipped " + shown + ": its path holds a line end");
      continue;
    }
    // The builder reads the list as DOS text, which ends at a Ctrl-Z.
    if (listing.find('\x1A') != std::string::npos) {
      warnings->push_back("skipped " + shown + ": its path holds a Ctrl-Z");
      continue;
    }
    const long number = static_cast<long>(first_area) + written;
    if (number > 32767) {
      warnings->push_back("skipped " + shown + ": area numbers end at 32767");
      continue;
    }
    const auto title = titles.find(upper(area.dir));
    std::string name = title != titles.end() ? title->second : shown;
    if (name.size() > AREA_LINE_MAX) name.resize(AREA_LINE_MAX);
    std::replace(name.begin(), name.end(), '\x1A', ' ');
    body += std::to_string(number) + "\r\n" + name + "\r\n" + listing + "\r\n" + location + "\r\n";
    ++written;
  }
  return std::to_string(written) + "\r\n" + body;
}
