#include "tools/arealist/area_finder.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "common/ascii_case.h"
#include "platform/dos/dos_directory.h"
#include "platform/dos/dos_stream.h"

namespace fs = std::filesystem;

namespace {

// The files.bbs of a directory, first in name order when the disc has more
// than one spelling; "" when there is none.
std::string listing_in(const fs::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  // A successful increment clears ec, so an entry whose type cannot be read does not end the loop;
  // a failed open or step does.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (ascii_iequal(name, "files.bbs") && it->is_regular_file(ec)) found.push_back(name);
  }
  // Directory order is arbitrary, so sorting makes the choice repeatable: FILES.BBS comes before
  // files.bbs.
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
  // The drive goes first, so that the backslash behind it becomes a leading one: "D:\Utils\Disk\"
  // ends as "UTILS\DISK". A bare "D:\" ends as "", which is the root area's key.
  if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
  std::replace(path.begin(), path.end(), '/', '\\');
  while (!path.empty() && path.front() == '\\') path.erase(0, 1);
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return ascii_uppered(path);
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
    // Links are passed over even when they lead to a directory, so a directory is not listed again
    // under a link's name.
    if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
    const std::string listing = listing_in(it->path());
    if (!listing.empty()) areas.push_back({dos_relative(root, it->path()), listing});
  }
  // A parent sorts before its subdirectories, being a prefix of them. A sibling can fall between:
  // UTILS2 comes after UTILS but before UTILS\DISK, because '2' is lower than the backslash.
  std::sort(areas.begin(), areas.end(), [](const FoundArea& a, const FoundArea& b) {
    return ascii_uppered(a.dir) < ascii_uppered(b.dir);
  });
  return areas;
}

namespace {

constexpr int DEEPEST = 32;

// The files.bbs of a DOS directory's entries, as listing_in.
std::string listing_among(const std::vector<DosDirEntry>& entries) {
  std::vector<std::string> found;
  for (const DosDirEntry& e : entries)
    if (e.is_regular && ascii_iequal(e.name, "files.bbs")) found.push_back(e.name);
  std::sort(found.begin(), found.end());
  return found.empty() ? "" : found.front();
}

void walk_drive(const std::string& drive_root, const std::string& dir, int depth, std::vector<FoundArea>* areas) {
  std::vector<DosDirEntry> entries;
  if (!dos_list_directory((drive_root + dir).c_str(), &entries)) return;
  const std::string listing = listing_among(entries);
  if (!listing.empty()) areas->push_back({dir, listing});
  if (depth >= DEEPEST) return;
  for (const DosDirEntry& e : entries) {
    if (e.is_directory) walk_drive(drive_root, dir.empty() ? e.name : dir + "\\" + e.name, depth + 1, areas);
  }
}

}  // namespace

std::vector<FoundArea> find_areas_on_drive(char drive) {
  std::vector<FoundArea> areas;
  walk_drive(std::string(1, drive) + ":\\", "", 0, &areas);
  std::sort(areas.begin(), areas.end(), [](const FoundArea& a, const FoundArea& b) {
    return ascii_uppered(a.dir) < ascii_uppered(b.dir);
  });
  return areas;
}

namespace {

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = line.find_first_not_of(" \t", at)) != std::string::npos) {
    const std::size_t end = line.find_first_of(" \t", at);
    out.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    // After the last word end is npos, and the next search from there finds nothing and ends the
    // loop.
    at = end;
  }
  return out;
}

// The text from the n-th word on (words as above), or "" past the last.
std::string from_word(const std::string& line, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t i = 0;; ++i) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos) return "";
    if (i == n) return line.substr(at);
    at = line.find_first_of(" \t", at);
    if (at == std::string::npos) return "";
  }
}

bool is_dir_column(const std::string& word) { return ascii_uppered(word) == "<DIR>"; }

// 03-15-94, 3/15/1994 and the like: digits and - or / only.
bool is_date(const std::string& w) {
  // The shortest form let through is like 1/1/94, six characters. A separator is required, so a
  // plain number stays part of the title.
  return w.size() >= 6 && w.find_first_not_of("0123456789-/") == std::string::npos &&
         w.find_first_of("-/") != std::string::npos;
}

// 12:00, 9:05p, 12:00am.
bool is_time(const std::string& w) {
  const std::size_t colon = w.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  // Everything after the leading digits and colons counts as the suffix: "9:05p" leaves P and
  // passes, while "10:Games" leaves GAMES and stays in the title.
  const std::size_t digits_end = w.find_first_not_of("0123456789:");
  const std::string suffix = digits_end == std::string::npos ? "" : ascii_uppered(w.substr(digits_end));
  return suffix.empty() || suffix == "A" || suffix == "P" || suffix == "AM" || suffix == "PM";
}

// The line feed is already gone when this runs. Taking both characters in any order also empties a
// last line that holds nothing but the DOS end-of-file mark.
void strip_line_end(std::string* line) {
  while (!line->empty() && (line->back() == '\r' || line->back() == '\x1A')) line->pop_back();
}

void parse_path_then_text(const std::vector<std::string>& lines, AreaTitles* titles) {
  for (const std::string& line : lines) {
    const std::size_t path_end = line.find_first_of(" \t");
    if (line.empty() || line[0] == ' ' || line[0] == '\t' || path_end == std::string::npos) continue;
    const std::size_t text = line.find_first_not_of(" \t", path_end);
    if (text == std::string::npos) continue;
    // emplace leaves an existing key alone, which is how the first entry for a path wins.
    titles->emplace(title_key(line.substr(0, path_end)), line.substr(text));
  }
}

void parse_directory_listing(const std::vector<std::string>& lines, AreaTitles* titles) {
  std::string under;  // from the last "Directory of" line
  for (const std::string& line : lines) {
    const std::vector<std::string> w = words(line);
    if (w.size() >= 3 && ascii_uppered(w[0]) == "DIRECTORY" && ascii_uppered(w[1]) == "OF") {
      under = title_key(from_word(line, 2));
      continue;
    }
    // The place of <DIR> tells how the name is written: at word 1 there is a name alone, at word 2
    // a name and an extension. File lines have no such column and are dropped by the next test, as
    // are lines with <DIR> elsewhere.
    std::size_t column = 0;
    while (column < w.size() && !is_dir_column(w[column])) ++column;
    if (column == w.size() || column == 0 || column > 2) continue;
    std::string name = w[0];
    if (column == 2) name += "." + w[1];  // DIR shows NAME EXT
    if (name == "." || name == "..") continue;
    // For "DISK <DIR> 03-15-94 12:00p Disk tools" the column is 1, so text starts at 2, moves past
    // the date and the time to 4, and the title is "Disk tools".
    std::size_t text = column + 1;
    if (text < w.size() && is_date(w[text])) ++text;
    if (text < w.size() && is_time(w[text])) ++text;
    const std::string title = from_word(line, text);
    // An entry without a name is not stored, so a later entry for the same path can still supply
    // one.
    if (title.empty()) continue;
    titles->emplace(title_key(under.empty() ? name : under + "\\" + name), title);
  }
}

}  // namespace

AreaTitles parse_area_titles(const std::string& text, TitleLayout* layout) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // A last line without a line feed is kept too; at then passes the end of the text and the loop
    // stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    strip_line_end(&line);
    lines.push_back(line);
    at = end + 1;
  }
  bool listing = false;
  // The layout is settled over all lines before any is parsed, since headings and file lines can
  // come before the first <DIR>. Text without one, empty text included, counts as PathThenText.
  for (const std::string& line : lines) {
    for (const std::string& w : words(line)) listing = listing || is_dir_column(w);
  }
  AreaTitles titles;
  *layout = listing ? TitleLayout::DirectoryListing : TitleLayout::PathThenText;
  if (listing) {
    parse_directory_listing(lines, &titles);
  } else {
    parse_path_then_text(lines, &titles);
  }
  return titles;
}

TitlesFile read_area_titles(const fs::path& root, const fs::path& file) {
  // Finding no names file is no failure: the result keeps readable true, with an empty path and
  // layout None.
  TitlesFile found{file, TitleLayout::None, {}, true};
  if (found.path.empty()) {
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      if (ascii_iequal(it->path().filename().string(), "DIRS.TXT") && it->is_regular_file(ec)) {
        found.path = it->path();
        break;
      }
    }
    if (found.path.empty()) return found;
  }
  std::error_code ec;
  std::ifstream in(found.path, std::ios::binary);
  // On some systems a directory can be opened as a stream, so is_open alone would not turn one
  // away.
  if (!fs::is_regular_file(found.path, ec) || !in.is_open()) {
    found.readable = false;
    return found;
  }
  std::ostringstream text;
  text << in.rdbuf();
  found.titles = parse_area_titles(text.str(), &found.layout);
  return found;
}

TitlesFile read_area_titles_on_drive(char drive, const fs::path& file) {
  if (!file.empty()) return read_area_titles(fs::path(), file);
  TitlesFile found{{}, TitleLayout::None, {}, true};
  std::vector<DosDirEntry> entries;
  const std::string root = std::string(1, drive) + ":\\";
  if (!dos_list_directory(root.c_str(), &entries)) return found;
  for (const DosDirEntry& e : entries) {
    if (!e.is_regular || !ascii_iequal(e.name, "DIRS.TXT")) continue;
    found.path = root + e.name;
    DosStream* in = dos_fopen(found.path.c_str(), "rb");
    if (in == nullptr) {
      found.readable = false;
      return found;
    }
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = dos_fread(buf, 1, sizeof buf, in)) > 0;) text.append(buf, n);
    found.readable = !dos_ferror(in);
    dos_fclose(in);
    if (found.readable) found.titles = parse_area_titles(text, &found.layout);
    return found;
  }
  return found;
}

// Each area takes four lines: number, name, listing path and location. warnings must not be null
// when an area may be skipped; named may be.
std::string area_list_text(const std::vector<FoundArea>& areas, const AreaTitles& titles, char drive,
                           int first_area, std::vector<std::string>* warnings, int* named) {
  if (named != nullptr) *named = 0;
  const std::string disc = std::string(1, drive) + ":";
  std::string body;
  int written = 0;
  for (const FoundArea& area : areas) {
    const std::string location = area.dir.empty() ? disc : disc + "\\" + area.dir;
    const std::string listing = location + "\\" + area.listing;
    const std::string shown = area.dir.empty() ? "\\" : area.dir;
    // Testing the listing path covers the location as well, which is its beginning. With a
    // nine-letter listing name, dir can have 64 characters: 3 for "X:\", 64, 1 and 9 make 77.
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
    // Numbers follow the areas written, not the position in areas, so a skipped area leaves no
    // gap.
    const long number = static_cast<long>(first_area) + written;
    if (number > 32767) {
      warnings->push_back("skipped " + shown + ": area numbers end at 32767");
      continue;
    }
    const auto title = titles.find(ascii_uppered(area.dir));
    // Reached only by areas that are listed, so a skipped one is not counted even if it has a
    // title.
    if (title != titles.end() && named != nullptr) ++*named;
    std::string name = title != titles.end() ? title->second : shown;
    if (name.size() > AREA_LINE_MAX) name.resize(AREA_LINE_MAX);
    std::replace(name.begin(), name.end(), '\x1A', ' ');
    body += std::to_string(number) + "\r\n" + name + "\r\n" + listing + "\r\n" + location + "\r\n";
    ++written;
  }
  // The count line comes first in the list but is known only after the loop, hence the separate
  // body.
  return std::to_string(written) + "\r\n" + body;
}
