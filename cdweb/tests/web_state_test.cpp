// Page data of the web catalogue and its answers to bad input: catalogues
// read and refused, listing and paging, search, and orders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <tuple>

#include "cdweb/cp437.h"
#include "cdweb/monotonic.h"
#include "cdweb/orders.h"
#include "cdweb/queue_pages.h"
#include "cdweb/queue_view.h"
#include "cdweb/search_index.h"
#include "cdweb/tests/archive_zip.h"
#include "cdweb/tests/made_up.h"
#include "cdweb/tests/web_fixture.h"
#include "cdweb/web_state.h"
#include "platform/dos/dos_stream.h"

namespace {

// Shared by several tests. Five records are written but only four count: the last repeats the key
// of the first, area 5 and TOOLS.ZIP. The mixed-case names make byte order and catalogue order
// differ. The literal around \x81 is split because a hex escape takes every hex digit after it and
// would swallow the b and e of "ber".
std::vector<FixtureFile> sample_files() {
  return {{5, "TOOLS.ZIP", "Disk tools for the <b>sysop</b> & friends"},
          {5, "alpha.zip", "First file, lower-case name"},
          {5, "Beta.ZIP", "Second file\r\nwith a second line about modems"},
          {7, "GAME.ZIP", "A maze game with a \x81" "ber hero"},
          {5, "TOOLS.ZIP", "A second record under a key the index already holds"}};
}

SearchPage searched(WebState* s, const std::string& typed, int page) {
  SearchPage p;
  run_search(s, typed, page, &p);
  return p;
}

std::vector<RequestLine> queued_lines() {
  std::vector<RequestLine> lines;
  scan_queue([&](const RequestLine& r) {
    lines.push_back(r);
    return true;
  });
  return lines;
}

struct Web : ::testing::Test {
  // Members are destroyed in reverse order, so the scratch directory outlives the WebState that
  // uses files in it.
  ScratchBbs bbs;
  WebState s;
  WebOptions opt;

  // Write the configuration and set opt before calling this: web_open reads cdrom.cfg and copies
  // the options. A refresh here runs in the test's own thread, and no test starts the worker, so
  // snapshots change only where a test asks for it. A failed ASSERT leaves only this helper, not
  // the test that called it.
  void open(bool refresh = true) {
    std::string error;
    ASSERT_TRUE(web_open(&s, opt, &error)) << error;
    if (refresh) web_refresh(&s);
  }
  // Runs after a failed ASSERT too. With no worker to join, web_close only closes the search
  // connections left idle in the slots.
  void TearDown() override { web_close(&s); }
};

TEST_F(Web, SoundCatalogueListsAreasAndFilesAsTheIndexHoldsThem) {
  bbs.config({{"Util disc", "UTIL"}});
  bbs.catalogue("UTIL", sample_files(), {{5, "Tools"}, {7, "Games"}, {9, "Empty area"}});
  open();
  std::shared_ptr<CdCatalogue> cat = cd_catalogue(&s, 0);
  ASSERT_NE(cat, nullptr);
  ASSERT_EQ(cat->state, CdState::Sound) << cat->problem;
  // The duplicate TOOLS.ZIP has a record but no key: not orderable, not listed.
  EXPECT_EQ(cat->files, 4);
  // Area 9 is listed although no file belongs to it, so the areas come from the declared list and
  // not just from the file records.
  ASSERT_EQ(cat->areas.size(), 3u);
  EXPECT_EQ(cat->areas[2].lib, 9);
  EXPECT_TRUE(cat->areas[2].offsets.empty());

  AreaPage page;
  ASSERT_TRUE(area_page(*cat, 5, 0, 50, &page));
  std::vector<std::string> names;
  for (const FileView& f : page.rows) names.push_back(f.rec.name);
  // Names sort without regard to case. Plain byte order would put Beta.ZIP and TOOLS.ZIP ahead of
  // alpha.zip.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha.zip", "Beta.ZIP", "TOOLS.ZIP"}));
  EXPECT_EQ(page.name, "Tools");
  // The text comes back with its markup characters untouched and a line end after it, so whoever
  // builds HTML from it has to do the escaping.
  EXPECT_EQ(page.rows[2].description, "Disk tools for the <b>sysop</b> & friends\r\n");

  FileView f;
  EXPECT_TRUE(find_file(*cat, 5, "tools.zip", &f));
  EXPECT_EQ(f.description, "Disk tools for the <b>sysop</b> & friends\r\n");
  EXPECT_TRUE(find_file(*cat, 5, "ALPHA.ZIP", &f));
  EXPECT_FALSE(find_file(*cat, 7, "TOOLS.ZIP", &f));
  EXPECT_FALSE(find_file(*cat, 5, "", &f));
  // The length of 11 keeps the zero byte and the x after it. A lookup that stopped at the zero
  // would wrongly find TOOLS.ZIP.
  EXPECT_FALSE(find_file(*cat, 5, std::string("TOOLS.ZIP\0x", 11), &f));
  // Area 6 was never declared, which is different from the empty area 9: here area_page itself
  // answers false.
  EXPECT_FALSE(area_page(*cat, 6, 0, 50, &page));

  const std::vector<CdRow> rows = cd_rows(&s);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].areas, 3);
  EXPECT_EQ(rows[0].files, 4);
  EXPECT_EQ(rows[0].search, SearchState::Ready);
}

TEST_F(Web, AKeyOfTwoAreasFindsOnlyTheFileItWasMadeFrom) {
  // 230ZDE16.LBR is the key of area 23's 0ZDE16.LBR and of area 230's
  // ZDE16.LBR; the index holds the first.
  bbs.config({{"Many areas", "MANY"}});
  bbs.catalogue("MANY", {{23, "0ZDE16.LBR", "area 23"}, {230, "ZDE16.LBR", "area 230"}});
  open();
  std::shared_ptr<CdCatalogue> cat = cd_catalogue(&s, 0);
  ASSERT_NE(cat, nullptr);
  ASSERT_EQ(cat->state, CdState::Sound) << cat->problem;
  FileView f;
  EXPECT_TRUE(find_file(*cat, 23, "0zde16.lbr", &f));
  EXPECT_EQ(f.rec.lib, 23);
  EXPECT_FALSE(find_file(*cat, 230, "ZDE16.LBR", &f));
  EXPECT_NE(place_order(&s, 0, "230", "ZDE16.LBR", "Joe").status, OrderStatus::Queued);
}

TEST_F(Web, AreaPagesSplitTheFilesAndThereIsNoPagePastTheLast) {
  std::vector<FixtureFile> files;
  // Appended, not added: GCC 12 at -O3 falsely reports -Wrestrict for "text" + temporary.
  for (int i = 0; i < 120; ++i)
    files.push_back({1, std::string("F").append(std::to_string(1000 + i)) + ".ZIP", "file"});
  bbs.config({{"Big", "BIG"}});
  bbs.catalogue("BIG", files);
  open(false);
  web_refresh(&s);
  std::shared_ptr<CdCatalogue> cat = cd_catalogue(&s, 0);
  AreaPage page;
  const struct {
    int page;
    std::size_t rows;
    const char* first;
  } cases[] = {{0, 50, "F1000.ZIP"}, {1, 50, "F1050.ZIP"}, {2, 20, "F1100.ZIP"}, {-4, 50, "F1000.ZIP"}};
  EXPECT_FALSE(area_page(*cat, 1, 3, 50, &page));  // "Page 4 of 3" is no page
  for (const auto& c : cases) {
    ASSERT_TRUE(area_page(*cat, 1, c.page, 50, &page));
    EXPECT_EQ(page.pages, 3);
    ASSERT_EQ(page.rows.size(), c.rows) << "page " << c.page;
    if (c.first != nullptr) {
      EXPECT_STREQ(page.rows[0].rec.name, c.first);
    }
  }
}

TEST_F(Web, MissingOrDamagedCataloguesAreReportedNotUsed) {
  bbs.config({{"No index", "NOIDX"}, {"No dat", "NODAT"}, {"Bad idx", "BADIDX"}, {"Short dat", "SHORT"},
              {"Other dat", "OTHER"}});
  bbs.catalogue("NODAT", sample_files());
  std::filesystem::remove(bbs.path("CAT/NODAT.dat"));
  bbs.write("CAT/BADIDX.dat", "");
  bbs.write("CAT/BADIDX.idx", std::string(1024, '\x5A'));
  bbs.catalogue("SHORT", sample_files());
  const std::string dat = bbs.read("CAT/SHORT.dat");
  bbs.write("CAT/SHORT.dat", dat.substr(0, dat.size() / 2));
  // The index of one catalogue over the description file of another.
  bbs.catalogue("OTHER", {{5, "AAA.ZIP", "a"}, {5, "BBB.ZIP", "b"}});
  bbs.catalogue("X", {{5, "CCC.ZIP", "c"}, {5, "DDD.ZIP", "d"}});
  std::filesystem::copy_file(bbs.path("CAT/X.dat"), bbs.path("CAT/OTHER.dat"),
                             std::filesystem::copy_options::overwrite_existing);
  open();
  const struct {
    CdState state;
    const char* problem;
  } expect[] = {{CdState::Missing, "no index"},
                {CdState::Missing, "no description file"},
                {CdState::Damaged, "index damaged"},
                {CdState::Damaged, "description file damaged"},
                {CdState::Damaged, "disagree"}};
  const std::vector<CdRow> rows = cd_rows(&s);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].base);
    EXPECT_EQ(rows[i].state, expect[i].state);
    EXPECT_NE(rows[i].problem.find(expect[i].problem), std::string::npos) << rows[i].problem;
    EXPECT_EQ(rows[i].files, 0);
    EXPECT_EQ(rows[i].search, SearchState::None);
    EXPECT_EQ(place_order(&s, static_cast<int>(i), "5", "TOOLS.ZIP", "Joe").status, OrderStatus::NoCatalogue);
  }
  const SearchPage p = searched(&s, "tools", 0);
  EXPECT_TRUE(p.hits.empty());
  EXPECT_EQ(p.notes.size(), 5u);
}

TEST_F(Web, ARebuiltCatalogueIsReadAgainAndItsIndexRebuilt) {
  bbs.config({{"Util disc", "UTIL"}});
  bbs.catalogue("UTIL", sample_files());
  open();
  EXPECT_EQ(searched(&s, "modems", 0).hits.size(), 1u);
  EXPECT_TRUE(searched(&s, "printer", 0).hits.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  bbs.catalogue("UTIL", {{5, "PRINT.ZIP", "Printer drivers"}});
  web_refresh(&s);
  EXPECT_EQ(cd_catalogue(&s, 0)->files, 1);
  EXPECT_EQ(searched(&s, "printer", 0).hits.size(), 1u);
  EXPECT_TRUE(searched(&s, "modems", 0).hits.empty());
}

// A rebuild writes new files and renames them over the old ones; with the
// same files listed the index's bytes and the .dat's size stay the same,
// and only the new files' identity says that the catalogue changed.
TEST_F(Web, ARebuildOfTheSameFilesIsReadAgain) {
  bbs.config({{"Util disc", "UTIL"}});
  bbs.catalogue("UTIL", sample_files());
  open();
  std::vector<FixtureFile> rebuilt = sample_files();
  rebuilt[0].description = "Disk TOOLS for the <b>sysop</b> & friends";  // the same length
  bbs.catalogue("NEW", rebuilt);
  std::filesystem::rename(bbs.path("CAT/NEW.dat"), bbs.path("CAT/UTIL.dat"));
  std::filesystem::rename(bbs.path("CAT/NEW.idx"), bbs.path("CAT/UTIL.idx"));
  const uint64_t before = cd_catalogue(&s, 0)->fingerprint;
  web_refresh(&s);
  const std::shared_ptr<CdCatalogue> cat = cd_catalogue(&s, 0);
  EXPECT_EQ(cat->fingerprint, before);
  FileView f;
  ASSERT_TRUE(find_file(*cat, 5, "TOOLS.ZIP", &f));
  EXPECT_EQ(f.description, "Disk TOOLS for the <b>sysop</b> & friends\r\n");
  struct stat open_dat, named_dat;
  ASSERT_EQ(fstat(cat->dat_fd, &open_dat), 0);
  ASSERT_EQ(stat(bbs.path("CAT/UTIL.dat").c_str(), &named_dat), 0);
  EXPECT_EQ(open_dat.st_ino, named_dat.st_ino);  // the deleted file is let go
}

TEST_F(Web, AChangedCdromCfgIsReadAgain) {
  bbs.config({{"Util disc", "UTIL"}});
  bbs.catalogue("UTIL", sample_files());
  bbs.catalogue("GAME", {{2, "MAZE.ZIP", "A maze game"}});
  bbs.write("request.dat", "GAME 2 MAZE.ZIP Joe\r\n");
  open();
  EXPECT_EQ(web_cd_count(&s), 1);
  EXPECT_EQ(queue_page(&s).other.count, 1);  // for a CD not configured
  const std::shared_ptr<CdCatalogue> util = cd_catalogue(&s, 0);
  bbs.config({{"Util disc", "UTIL"}, {"Game disc", "GAME"}});
  web_refresh(&s);
  ASSERT_EQ(web_cd_count(&s), 2);
  const std::vector<CdRow> rows = cd_rows(&s);
  EXPECT_EQ(rows[1].label, "Game disc");
  EXPECT_EQ(rows[1].files, 1);
  EXPECT_EQ(rows[1].queued, 1);
  EXPECT_EQ(cd_catalogue(&s, 0), util);  // a CD still named keeps its snapshot
  EXPECT_EQ(queue_page(&s).other.count, 0);
  EXPECT_EQ(searched(&s, "maze", 0).hits.size(), 2u);  // one on each CD
  // A CD taken out is gone from the pages and cannot be ordered from.
  bbs.config({{"Game disc", "GAME"}});
  web_refresh(&s);
  ASSERT_EQ(web_cd_count(&s), 1);
  EXPECT_EQ(cd_rows(&s)[0].base, "GAME");
  EXPECT_EQ(place_order(&s, 1, "5", "TOOLS.ZIP", "Joe").status, OrderStatus::UnknownCd);
}

TEST_F(Web, ASearchIndexOfAnotherLayoutIsRebuilt) {
  bbs.config({{"Util disc", "UTIL"}});
  bbs.catalogue("UTIL", sample_files());
  open();
  const std::string path = web_config(&s)->cds[0]->fts_path;
  const uint64_t fingerprint = search_index_fingerprint(path);
  ASSERT_NE(fingerprint, 0u);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE meta SET value='1' WHERE key='schema'", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(search_index_fingerprint(path), 0u);
  web_close(&s);
  WebState again;
  std::string error;
  ASSERT_TRUE(web_open(&again, opt, &error));
  web_refresh(&again);
  EXPECT_EQ(search_index_fingerprint(path), fingerprint);
  EXPECT_EQ(searched(&again, "modems", 0).hits.size(), 1u);
  web_close(&again);
}

TEST_F(Web, ASearchOverItsBudgetStopsAndSaysSo) {
  bbs.config({{"Util disc", "UTIL"}});
  bbs.catalogue("UTIL", sample_files());
  opt.search_budget_ms = 0;
  open();
  const SearchPage p = searched(&s, "t* s* f*", 0);
  EXPECT_TRUE(p.stopped);
  EXPECT_TRUE(p.notes.empty());
}

TEST_F(Web, SearchRanksMarksAndPagesAcrossCds) {
  bbs.config({{"Util disc", "UTIL"}, {"Game disc", "GAME"}});
  bbs.catalogue("UTIL", sample_files());
  std::vector<FixtureFile> games;
  // Appended, not added: GCC 12 at -O3 falsely reports -Wrestrict for "text" + temporary.
  for (int i = 0; i < 70; ++i)
    games.push_back({2, std::string("G").append(std::to_string(100 + i)) + ".ZIP", "Another game"});
  games.push_back({2, "MAZE.ZIP", "Maze maze maze: the maze game"});
  bbs.catalogue("GAME", games, {{2, "Games of skill"}});
  open();
  SearchPage p = searched(&s, "maze", 0);
  ASSERT_EQ(p.hits.size(), 2u);
  EXPECT_EQ(p.total, 2);
  EXPECT_EQ(p.hits[0].name_plain, "MAZE.ZIP");  // in the name and four times in the text
  EXPECT_EQ(p.hits[1].cd, 0);
  EXPECT_EQ(p.hits[1].lib, 7);
  EXPECT_NE(p.hits[1].snippet.find("\x01maze\x02"), std::string::npos) << p.hits[1].snippet;
  EXPECT_NE(p.hits[1].snippet.find("\xC3\xBC"), std::string::npos);  // CP437 81h is u-umlaut

  p = searched(&s, "game", 1);
  EXPECT_EQ(p.total, 72);
  EXPECT_EQ(p.pages, 2);
  EXPECT_EQ(p.hits.size(), 22u);
  EXPECT_EQ(searched(&s, "ALPH*", 0).hits.size(), 1u);  // a prefix, any case
  EXPECT_EQ(searched(&s, "second modems", 0).hits.size(), 1u);  // every word must match
  // Words match their other forms: "games" finds "game", "mazes" finds "maze".
  EXPECT_EQ(searched(&s, "games", 1).total, 72);
  p = searched(&s, "mazes", 0);
  ASSERT_EQ(p.hits.size(), 2u);
  EXPECT_EQ(p.hits[1].lib, 7);
  EXPECT_EQ(p.hits[0].area_name, "Games of skill");  // from the area list, for the results
  // Query syntax typed into the box is only words.
  for (const char* typed : {"\"", "maze OR", "NEAR(maze game)", "maze AND -game", "(", "*", "name:maze", "^maze"}) {
    p = searched(&s, typed, 0);
    EXPECT_TRUE(p.notes.empty()) << typed;
  }
  EXPECT_TRUE(searched(&s, "  --  ", 0).no_words);
}

// The hits of a search as ranking and marking every match of every CD gives
// them: each CD's best `limit` by bm25 with its marks and snippet, in one
// query per CD, then all CDs' sorted by rank, CD and record position.
std::vector<SearchHit> every_match_ranked(WebState* s, const std::string& typed, int page, int page_size) {
  std::vector<SearchHit> all;
  const std::string query = search_query(typed);
  const auto c = web_config(s);
  for (std::size_t cd = 0; cd < c->cds.size(); ++cd) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(c->cds[cd]->fts_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT rowid, lib, highlight(files,0,char(1),char(2)),"
                                 " snippet(files,1,char(1),char(2),'\xE2\x80\xA6',20), size, time, raw_name,"
                                 " bm25(files, 4.0, 1.0, 1.0) AS r, snippet(files,2,char(1),char(2),'\xE2\x80\xA6',8)"
                                 ", area_name FROM files WHERE files MATCH ?1 ORDER BY r LIMIT ?2",
                                 -1, &st, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(st, 1, query.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 2, (page + 1) * page_size);
    while (sqlite3_step(st) == SQLITE_ROW) {
      SearchHit h;
      h.cd = static_cast<int>(cd);
      h.offset = static_cast<uint32_t>(sqlite3_column_int64(st, 0));
      h.lib = static_cast<int16_t>(sqlite3_column_int(st, 1));
      h.name = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
      h.snippet = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
      h.size = sqlite3_column_int64(st, 4);
      h.time = sqlite3_column_int64(st, 5);
      h.name_plain.assign(static_cast<const char*>(sqlite3_column_blob(st, 6)),
                          static_cast<std::size_t>(sqlite3_column_bytes(st, 6)));
      h.rank = sqlite3_column_double(st, 7);
      const unsigned char* held = sqlite3_column_text(st, 8);
      h.members = held != nullptr ? reinterpret_cast<const char*>(held) : "";
      h.area_name = reinterpret_cast<const char*>(sqlite3_column_text(st, 9));
      all.push_back(h);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  std::sort(all.begin(), all.end(), [](const SearchHit& a, const SearchHit& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.cd != b.cd) return a.cd < b.cd;
    return a.offset < b.offset;
  });
  const std::size_t first = static_cast<std::size_t>(page * page_size);
  std::vector<SearchHit> shown;
  for (std::size_t k = first; k < all.size() && k < first + static_cast<std::size_t>(page_size); ++k) shown.push_back(all[k]);
  return shown;
}

TEST_F(Web, SearchesShowTheHitsThatRankingAndMarkingEveryMatchGives) {
  // Three CDs of a small vocabulary: many matches per word, many of them
  // ranked equal, words in names and in descriptions; pages of 7 hits, so
  // the best of each CD are cut and merged across CDs.
  const std::vector<std::string> vocab = made_up_vocabulary(40, 7);
  std::vector<std::pair<std::string, std::string>> config;
  for (int cd = 0; cd < 3; ++cd) {
    const std::string base = "DISC" + std::to_string(cd + 1);
    config.emplace_back("Disc " + std::to_string(cd + 1), base);
    std::vector<FixtureFile> files = made_up_files(150, 4, vocab, static_cast<uint32_t>(cd));
    files.push_back({1, vocab[0].substr(0, 8) + ".ZIP", vocab[1] + " " + vocab[2]});
    files.push_back({2, "TWIN1.ZIP", vocab[3] + " " + vocab[4]});
    files.push_back({2, "TWIN2.ZIP", vocab[3] + " " + vocab[4]});
    // Ranked equal, more than a page of them on one CD: which of them make
    // the page is decided by their record positions.
    for (int i = 0; cd == 1 && i < 20; ++i)
      files.push_back({3, "SAME" + std::to_string(10 + i) + ".ZIP", "the same words"});
    bbs.catalogue(base, files, {{1, "First area"}, {2, "Second area"}, {3, "Third area"}, {4, "Fourth area"}});
  }
  bbs.config(config);
  opt.page_size = 7;
  open();
  const struct {
    std::string typed;
    int page;
  } cases[] = {{vocab[0], 0},
               {vocab[0], 1},
               {vocab[0], 4},
               {vocab[1] + " " + vocab[2], 0},
               {vocab[3] + " " + vocab[4], 0},
               {vocab[3] + " " + vocab[4], 2},
               {vocab[39], 0},
               {vocab[5].substr(0, 2) + "*", 0},
               {vocab[5].substr(0, 2) + "* " + vocab[6].substr(0, 3) + "*", 1},
               {vocab[7] + " " + vocab[8] + " " + vocab[9], 0},
               {"F000001*", 0},
               {"zip", 3},
               {"same", 0},
               {"same", 1},
               {"same words", 2},
               {"nothing", 0}};
  for (const auto& c : cases) {
    const SearchPage p = searched(&s, c.typed, c.page);
    const std::vector<SearchHit> want = every_match_ranked(&s, c.typed, c.page, opt.page_size);
    EXPECT_FALSE(p.stopped) << c.typed;
    ASSERT_EQ(p.hits.size(), want.size()) << c.typed << " page " << c.page;
    for (std::size_t k = 0; k < want.size(); ++k) {
      const SearchHit& got = p.hits[k];
      const SearchHit& w = want[k];
      EXPECT_EQ(std::tie(got.cd, got.offset, got.rank, got.lib, got.area_name, got.name, got.name_plain, got.snippet,
                         got.members, got.size, got.time),
                std::tie(w.cd, w.offset, w.rank, w.lib, w.area_name, w.name, w.name_plain, w.snippet, w.members,
                         w.size, w.time))
          << c.typed << " page " << c.page << " hit " << k;
    }
  }
}

TEST_F(Web, AHitNotMarkedInTimeShowsItsNameAndTheStartOfItsDescription) {
  bbs.config({{"Util disc", "UTIL"}});
  bbs.catalogue("UTIL", {{5, "LONG.ZIP", "one two three four five six seven eight nine ten eleven twelve thirteen"
                                         " fourteen fifteen sixteen seventeen eighteen nineteen twenty more words"},
                         {5, "SHORT.ZIP", "only\r\nthree words"}},
                {{5, "Tools"}});
  open();
  SearchConn* conn = open_search_index(web_config(&s)->cds[0]->fts_path);
  ASSERT_NE(conn, nullptr);
  std::vector<SearchHit> hits;
  int matches = 0;
  double start = 0;
  ASSERT_EQ(rank_one(conn, 0, search_query("zip"), 10, SEARCH_COUNT_CAP, monotonic_seconds() + 10, &hits, &matches,
                     &start),
            SearchRun::Done);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(matches, 2);
  std::vector<SearchHit*> shown{&hits[0], &hits[1]};
  EXPECT_TRUE(dress_hits(conn, search_query("zip"), 0, shown));
  for (const SearchHit& h : hits) {
    EXPECT_EQ(h.lib, 5);
    EXPECT_EQ(h.area_name, "Tools");
    EXPECT_EQ(h.name, h.name_plain);  // no marks
    EXPECT_EQ(h.snippet, h.name_plain == "LONG.ZIP" ? "one two three four five six seven eight nine ten eleven twelve"
                                                      " thirteen fourteen fifteen sixteen seventeen eighteen nineteen"
                                                      " twenty\xE2\x80\xA6"
                                                    : "only\nthree words");  // the lines as the index holds them
  }
  close_search_index(conn);
}

// The names inside an archive are searched once the index was built with
// the disc in its drive; until then the search page says which CDs it
// searched without them.
TEST_F(Web, NamesInsideArchivesAreSearchedOnceTheDiscIsIn) {
  const std::string disc = bbs.path("disc");
  write_file(disc + "/AREA/TOOLS.ZIP", make_zip({{"BIN/SPECIAL.EXE", "x"}, {"README.TXT", "y"}}));
  bbs.config({{"Util disc", "UTIL"}});
  bbs.catalogue("UTIL", sample_files());
  open();
  SearchPage p = searched(&s, "special", 0);
  EXPECT_TRUE(p.hits.empty());
  EXPECT_NE(p.members_note.find("not on UTIL."), std::string::npos) << p.members_note;
  EXPECT_TRUE(p.notes.empty());

  setenv("DOS_DRIVE_X", disc.c_str(), 1);
  web_refresh(&s);  // the disc is in: the index is built again with the names
  p = searched(&s, "special", 0);
  unsetenv("DOS_DRIVE_X");
  ASSERT_EQ(p.hits.size(), 1u);
  EXPECT_EQ(p.hits[0].name_plain, "TOOLS.ZIP");
  EXPECT_NE(p.hits[0].members.find("\x01SPECIAL\x02"), std::string::npos) << p.hits[0].members;
  EXPECT_EQ(p.members_note, "");
  EXPECT_EQ(searched(&s, "tools", 0).hits[0].members.find('\x01'), std::string::npos)
      << "a match in the name marks no member";
  web_refresh(&s);  // the disc out again: the names stay with the catalogue
  EXPECT_EQ(searched(&s, "special", 0).hits.size(), 1u);
}

// Quoting each word takes away any meaning it has in the query language. Punctuation separates
// words, a star directly after a word stays outside the quotes as a prefix mark, and words after
// the eighth are dropped.
TEST(SearchQuery, TypedTextBecomesQuotedWords) {
  const struct {
    const char* typed;
    const char* query;
  } cases[] = {{"disk tools", "\"disk\" \"tools\""},
               {"tool*", "\"tool\"*"},
               {"\"a\" OR b", "\"a\" \"OR\" \"b\""},
               {"x:y(z)", "\"x\" \"y\" \"z\""},
               {"1 2 3 4 5 6 7 8 9 10", "\"1\" \"2\" \"3\" \"4\" \"5\" \"6\" \"7\" \"8\""},
               {"", ""},
               {"*** ---", ""}};
  for (const auto& c : cases) EXPECT_EQ(search_query(c.typed), c.query) << c.typed;
  // Appended, not added: GCC 12 at -O3 falsely reports -Wrestrict for "text" + temporary.
  EXPECT_EQ(search_query(std::string(100, 'a')), std::string("\"").append(40, 'a') + "\"");
}

TEST_F(Web, AnOrderQueuesTheCataloguedLineOrSaysWhyNot) {
  bbs.config({{"Util disc", "UTIL"}});
  bbs.catalogue("UTIL", sample_files());
  open();
  const struct {
    int cd;
    const char* area;
    const char* file;
    std::string user;
    OrderStatus status;
  } cases[] = {
      {1, "5", "TOOLS.ZIP", "Joe", OrderStatus::UnknownCd},
      {-1, "5", "TOOLS.ZIP", "Joe", OrderStatus::UnknownCd},
      {0, "6", "TOOLS.ZIP", "Joe", OrderStatus::UnknownArea},
      {0, "05x", "TOOLS.ZIP", "Joe", OrderStatus::UnknownArea},
      {0, "", "TOOLS.ZIP", "Joe", OrderStatus::UnknownArea},
      {0, "5", "NOPE.ZIP", "Joe", OrderStatus::UnknownFile},
      {0, "5", "..\\..\\cdrom.cfg", "Joe", OrderStatus::UnknownFile},
      {0, "5", "TOOLS.ZIP", "", OrderStatus::BadUser},
      {0, "5", "TOOLS.ZIP", "   ", OrderStatus::BadUser},
      {0, "5", "TOOLS.ZIP", std::string(40, 'J'), OrderStatus::BadUser},
      {0, "5", "TOOLS.ZIP", "Joe\r\nUTIL 5 BETA.ZIP Eve", OrderStatus::BadUser},
      {0, "5", "TOOLS.ZIP", std::string("Jo\0e", 4), OrderStatus::BadUser},
      {0, "5", "TOOLS.ZIP", "Joe \xF0\x9F\x98\x80", OrderStatus::BadUser},  // no CP437 form
      {0, "5", "TOOLS.ZIP", "Joe \xC3", OrderStatus::BadUser},              // not UTF-8
  };
  for (const auto& c : cases) {
    const OrderOutcome o = place_order(&s, c.cd, c.area, c.file, c.user);
    EXPECT_EQ(o.status, c.status) << c.area << " " << c.file << " [" << c.user << "]";
    EXPECT_FALSE(o.message.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(bbs.path("request.dat")));

  OrderOutcome o = place_order(&s, 0, "5", "tools.zip", "  Joe User ");
  EXPECT_EQ(o.status, OrderStatus::Queued);
  EXPECT_EQ(o.waiting, 1);
  o = place_order(&s, 0, "7", "game.zip", "J\xC3\xBCrgen " + std::string(31, 'x'));  // 39 characters
  EXPECT_EQ(o.status, OrderStatus::Queued);
  EXPECT_EQ(o.waiting, 2);
  EXPECT_EQ(bbs.read("request.dat"), "UTIL 5 TOOLS.ZIP Joe User\r\nUTIL 7 GAME.ZIP J\x81rgen " + std::string(31, 'x') + "\r\n");
  const std::vector<RequestLine> q = queued_lines();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[1].user, "J\x81" "rgen " + std::string(31, 'x'));
}

TEST_F(Web, AnOrderForANegativeAreaIsRefusedSinceTheMailerCannotFindIt) {
  bbs.config({{"Util disc", "UTIL"}});
  bbs.catalogue("UTIL", {{-5, "NEG.ZIP", "negative area"}});
  open();
  // The area and the file are both found, so the answer is NotOrderable and not UnknownArea or
  // UnknownFile.
  EXPECT_EQ(place_order(&s, 0, "-5", "NEG.ZIP", "Joe").status, OrderStatus::NotOrderable);
  EXPECT_FALSE(std::filesystem::exists(bbs.path("request.dat")));
}

TEST_F(Web, AnOrderWaitsForTheMailerOrSaysTryAgainAndNothingIsLost) {
  bbs.config({{"Util disc", "UTIL"}});
  bbs.catalogue("UTIL", sample_files());
  bbs.write("request.dat", "OTHER 1 A.ZIP Ann\r\n");
  // Must come before open, which copies the options. 600 ms keeps the refused orders short yet
  // leaves room for the 200 ms hold further down.
  opt.queue_wait_ms = 600;
  open();
  // A mailer's pass holds request.dat with writers denied for longer than
  // the order waits.
  DosStream* held = dos_fopen("request.dat", "rb", DosShare::DenyWrite);
  ASSERT_NE(held, nullptr);
  OrderOutcome o = place_order(&s, 0, "5", "TOOLS.ZIP", "Joe");
  EXPECT_EQ(o.status, OrderStatus::Busy);
  EXPECT_NE(o.message.find("try again"), std::string::npos);
  dos_fclose(held);
  EXPECT_EQ(bbs.read("request.dat"), "OTHER 1 A.ZIP Ann\r\n");

  // A pass that ends while the order waits: the order goes in after it.
  held = dos_fopen("request.dat", "rb", DosShare::DenyWrite);
  // Lets go after 200 ms of the 600 the order may wait, so one of the later attempts gets through.
  std::thread mailer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    dos_fclose(held);
  });
  o = place_order(&s, 0, "5", "TOOLS.ZIP", "Joe");
  // Joined before the checks, so that a failing one cannot leave a running thread behind.
  mailer.join();
  EXPECT_EQ(o.status, OrderStatus::Queued);
  EXPECT_EQ(bbs.read("request.dat"), "OTHER 1 A.ZIP Ann\r\nUTIL 5 TOOLS.ZIP Joe\r\n");

  // Between deleting request.dat and renaming request.new a line would be
  // lost; the order waits and says try again. The queue then is request.new.
  std::filesystem::rename(bbs.path("request.dat"), bbs.path("request.new"));
  o = place_order(&s, 0, "5", "BETA.ZIP", "Joe");
  EXPECT_EQ(o.status, OrderStatus::Busy);
  EXPECT_FALSE(std::filesystem::exists(bbs.path("request.dat")));
  // Counts Joe's line, now in request.new. Ann's line is for another CD and is left out.
  EXPECT_EQ(cd_rows(&s)[0].queued, 1);
}

TEST(Cp437, CatalogueBytesBecomeUtf8WithoutControlCharacters) {
  // CR LF becomes a bare newline, a lone CR vanishes, a tab becomes a space and a zero byte ends
  // the text. Other control bytes turn into the glyphs a PC shows for them: 01h is a smiling face,
  // 1Bh a left arrow and 7Fh a house.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {{"plain", "plain"},
               {"two\r\nlines\r\n", "two\nlines\n"},
               {"lone\rcr\nlf", "lonecr\nlf"},
               {"tab\there", "tab here"},
               {"\x01\x1B[2J\x7F", "\xE2\x98\xBA\xE2\x86\x90[2J\xE2\x8C\x82"},
               {std::string("cut\0here", 8), "cut"},
               {"\x80\xB3\xE1\xFF", "\xC3\x87\xE2\x94\x82\xC3\x9F\xC2\xA0"}};
  for (const auto& c : cases) EXPECT_EQ(cp437_to_utf8(c.in), c.out) << c.in;
  // Starts at 1 because a zero byte ends the text. The way back is checked only for printable
  // bytes, as control bytes are replaced or dropped and need not return to themselves.
  for (int b = 1; b < 256; ++b) {
    const std::string u = cp437_to_utf8(std::string(1, static_cast<char>(b)));
    for (unsigned char c : u) EXPECT_FALSE(c < 0x20 && c != '\n') << b;
    std::string back;
    if (b >= 0x20 && b != 0x7F) {
      EXPECT_TRUE(utf8_to_cp437(u, &back)) << b;
      EXPECT_EQ(back, std::string(1, static_cast<char>(b))) << b;
    }
  }
}

}  // namespace
