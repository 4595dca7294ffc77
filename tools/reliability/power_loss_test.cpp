// Power cuts in a mailer pass and in a catalogue build, replayed from a
// journal of every change the programs made (power_journal.cpp) under strict
// rules (power_cut.h): at each point of the run, every record from the first
// to the last and every point between, the disk is put in the state a cut
// there may leave, and the programs start again on it.
//
// Mailer pass: four requests for the CD in the drive and one for another CD
// are served by one pass (copies, cd.num, the .dat sent counts, request.new
// and its rename, the mail submissions). After each cut the index must be
// sound, and a pass run on what is left must leave every request queued, or
// copied and mailed: no request lost, no mail naming a copy that is not
// whole, and at most the one order in hand at the cut mailed twice (the
// pass's progress in request.srv keeps the others from being served again).
//
// Catalogue build: a CD whose catalogue exists is built again after its
// listing changed. After each cut the catalogue must be the old one or the
// new one, complete and sound; a build run on what is left must give the new
// one.
//
// Each point is cut three ways that need no luck: exactly what was committed
// survives; every name survives but only the committed data; all data
// survives but only the committed names. Then RELIABILITY_POWER_SEEDS
// (default 1) times with prefixes drawn at random for each directory and
// file, torn writes included.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "btree/check/index_check.h"
#include "testsupport/child_program.h"
#include "tools/reliability/catalogue_state.h"
#include "tools/reliability/proc_files.h"
#include "tools/reliability/mailer_bbs.h"
#include "tools/reliability/power_cut.h"

namespace {

namespace fs = std::filesystem;

int env_number(const char* name, int otherwise) {
  const char* v = std::getenv(name);
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? n : otherwise;
}

void put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// The environment of a journaled run. The DOS layer's mapping of index
// files is turned off, so that every block goes through a write the journal
// sees.
std::vector<std::string> journaled(const std::string& root, const std::string& journal) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {"LD_PRELOAD=" POWER_JOURNAL_LIB,
          std::string(JOURNAL_FILE_VARIABLE) + "=" + journal,
          std::string(JOURNAL_ROOT_VARIABLE) + "=" + root,
          "DOS_MAP=off",
          "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"};
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every cut of a run: each point, in strict mode and in random mode once
// per seed.
struct Cut {
  std::size_t at;
  CutMode mode;
  int seed;  // 0 unless drawn
  std::string name() const {
    const auto word = [](Survives s) {
      return s == Survives::Committed ? "committed" : s == Survives::Everything ? "all" : "drawn";
    };
    return "cut after record " + std::to_string(at) + " (names " + word(mode.names) + ", data " + word(mode.data) +
           (seed != 0 ? ", seed " + std::to_string(seed) : "") + ")";
  }
};

std::vector<Cut> every_cut(std::size_t records) {
  const int seeds = env_number("RELIABILITY_POWER_SEEDS", 1);
  std::vector<Cut> cuts;
  for (std::size_t at = 0; at <= records; ++at) {
    cuts.push_back({at, {Survives::Committed, Survives::Committed}, 0});
    cuts.push_back({at, {Survives::Everything, Survives::Committed}, 0});
    cuts.push_back({at, {Survives::Committed, Survives::Everything}, 0});
    for (int s = 1; s <= seeds; ++s) cuts.push_back({at, {Survives::Drawn, Survives::Drawn}, s});
  }
  return cuts;
}

// The tree a cut leaves, written to a new scratch directory; "" on failure.
std::string restore(const DiskTree& before, const std::vector<JournalRecord>& records, const Cut& cut,
                    const std::string& old_root, std::string* error) {
  std::mt19937 random(static_cast<unsigned>(cut.at * 7919 + static_cast<std::size_t>(cut.seed)));
  DiskTree after;
  if (!cut_tree(before, records, cut.at, cut.mode, &random, &after, error)) return "";
  char pattern[] = "/tmp/power-cut-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    *error = "no scratch directory";
    return "";
  }
  if (!write_tree(after, old_root, pattern)) {
    *error = "cut tree cannot be written";
    remove_tree(pattern);
    return "";
  }
  return pattern;
}

std::string real_path(const std::string& p) { return fs::canonical(p).string(); }

// The files a cut left in a directory, "NAME (bytes)" in name order, for
// the message of a cut that left neither catalogue.
std::string listing_of(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names)
    out += (out.empty() ? "" : ", ") + n + " (" + std::to_string(fs::file_size(dir + "/" + n)) + ")";
  return out.empty() ? "nothing" : out;
}

}  // namespace

TEST(PowerLoss, MailerPassCutAnywhereLosesNoOrderAndMailsNoBrokenCopy) {
  MailerBbs bbs;
  std::string error;
  ASSERT_TRUE(bbs.make(&error)) << error;
  bbs.root = real_path(bbs.root);
  const std::map<int, int> file_of = {{1, 1}, {2, 2}, {3, 3}, {4, 7}};
  for (const auto& [id, file] : file_of) ASSERT_EQ(bbs.queue(id, file), 0);
  put(bbs.path("request.dat"), "OTHER 5 A1.ZIP u5\r\n");
  const int requests = 5;

  const DiskTree before = snapshot_tree(bbs.root);
  const std::string journal = bbs.root + ".journal";
  const ProgramRun clean =
      run_program(bbs.pass_argv(), bbs.root, "1\nq\n", joined(bbs.env(), journaled(bbs.root, journal)));
  ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
  const RequestCount served = bbs.count(requests, file_of);
  ASSERT_EQ(served.served, 4) << clean.out;
  std::vector<JournalRecord> records;
  ASSERT_TRUE(read_journal(journal, &records, &error)) << error;
  ASSERT_FALSE(commit_points(records).empty()) << "the journal saw no commit: the programs ran without it";
  if (std::getenv("POWER_KEEP_JOURNAL") == nullptr) fs::remove(journal);

  int restarts = 0, lost = 0, broken = 0, twice = 0, most_twice = 0, unsound = 0, failed = 0;
  std::string first_problem;
  const auto problem = [&](const Cut& cut, const std::string& what) {
    if (first_problem.empty()) first_problem = cut.name() + ": " + what;
  };
  for (const Cut& cut : every_cut(records.size())) {
    MailerBbs again;
    again.root = restore(before, records, cut, bbs.root, &error);
    ASSERT_FALSE(again.root.empty()) << cut.name() << ": " << error;
    const IndexCheck idx = check_index(again.path("CAT/RELCD.idx"));
    if (!idx.ok) {
      ++unsound;
      problem(cut, "index unsound: " + (idx.violations.empty() ? "" : idx.violations.front()));
    }
    const ProgramRun pass = run_program(again.pass_argv(), again.root, "1\nq\n", again.env());
    ++restarts;
    if (pass.status != 0) {
      ++failed;
      problem(cut, "the pass after it ended with status " + std::to_string(pass.status) + ": " + pass.out);
    }
    const RequestCount c = again.count(requests, file_of);
    lost += c.lost;
    broken += c.bad_copies;
    twice += c.duplicated;
    if (c.duplicated > most_twice) {
      most_twice = c.duplicated;
      if (most_twice > 1) problem(cut, std::to_string(most_twice) + " orders served twice");
    }
    if (c.lost + c.bad_copies > 0) {
      for (const std::string& p : c.problems)
        if (p.find("lost") != std::string::npos || p.find("copy") != std::string::npos) problem(cut, p);
    }
    remove_tree(again.root);
  }
  std::cout << "power cuts in a mailer pass: " << records.size() << " records, " << commit_points(records).size()
            << " commits; " << restarts << " restarts: orders lost " << lost << ", mails for a copy not whole "
            << broken << ", indexes unsound " << unsound << ", passes failed " << failed << ", orders served twice "
            << twice << " (at most " << most_twice << " in one cut)" << std::endl;
  EXPECT_EQ(lost, 0) << first_problem;
  EXPECT_EQ(broken, 0) << first_problem;
  EXPECT_EQ(unsound, 0) << first_problem;
  EXPECT_EQ(failed, 0) << first_problem;
  EXPECT_LE(most_twice, 1) << first_problem;
  if (!::testing::Test::HasFailure()) bbs.remove();
}

namespace {

// A CD of one area; version 2 of its listing drops a file, adds two and
// changes a description.
void make_build_cd(const std::string& root, int version) {
  const std::string disc = root + "/disc/UTILS/";
  std::string listing;
  for (int i = version == 1 ? 0 : 1; i < (version == 1 ? 8 : 10); ++i) {
    const std::string name = "B" + std::to_string(i) + ".ZIP";
    if (!fs::exists(disc + name)) put(disc + name, std::string(static_cast<std::size_t>(100 + i * 37), 'b'));
    listing += name + "  File " + std::to_string(i) + (version == 2 && i == 4 ? " (new text)" : "") +
               "\r\n   second line\r\n";
  }
  fs::remove(disc + "FILES.BBS");
  put(disc + "FILES.BBS", listing);
}

}  // namespace

// A cut between the two renames of the switch leaves the new index over the
// old .dat, with the switch marker beside them: no mailer reads such a pair
// (OrbmailSeams.CatalogueCutOffInItsSwitchKeepsTheOrders), and the next
// volscribe run finishes the switch before its first prompt. So a cut that
// left the marker is judged by what that run makes of it, even when it
// builds nothing.
TEST(PowerLoss, CatalogueBuildCutAnywhereLeavesTheOldOrTheNewCatalogue) {
  char pattern[] = "/tmp/power-build-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = real_path(pattern);
  put(root + "/cdrom.cfg", "CAT\r\n\r\n\r\n1\r\nBuild Disc\r\nRELCD\r\nONLINE\r\nE:\r\n");
  put(root + "/CAT/RELCD.dir", "1\r\n5\r\nUtilities\r\nE:\\UTILS\\FILES.BBS\r\nE:\\UTILS\r\n");
  make_build_cd(root, 1);
  const std::vector<std::string> drive = {"DOS_DRIVE_E=" + root + "/disc"};
  const std::vector<std::string> build = {VOLSCRIBE_BIN, "RELCD"};
  ASSERT_EQ(run_program(build, root, "\n", drive).status, 0);
  const CatalogueState old_cat = read_catalogue(root + "/CAT", "RELCD");
  ASSERT_TRUE(old_cat.idx_sound && old_cat.pairs.size() == 8) << old_cat.problem;
  make_build_cd(root, 2);

  // The disc is not part of what a cut changes: the rebuilds read it where
  // it is, so that its files keep their times.
  const DiskTree before = snapshot_tree(root + "/CAT");
  const std::string journal = root + ".journal";
  const ProgramRun clean = run_program(build, root, "\n", joined(drive, journaled(root + "/CAT", journal)));
  ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
  const CatalogueState new_cat = read_catalogue(root + "/CAT", "RELCD");
  ASSERT_TRUE(new_cat.idx_sound && new_cat.pairs.size() == 9) << new_cat.problem;
  std::vector<JournalRecord> records;
  std::string error;
  ASSERT_TRUE(read_journal(journal, &records, &error)) << error;
  ASSERT_FALSE(commit_points(records).empty()) << "the journal saw no commit: the programs ran without it";
  fs::remove(journal);

  int restarts = 0, old_seen = 0, new_seen = 0, neither = 0, rebuilt_wrong = 0, switches_finished = 0;
  std::string first_problem, neither_cuts;
  for (const Cut& cut : every_cut(records.size())) {
    const std::string cut_root = restore(before, records, cut, root + "/CAT", &error);
    ASSERT_FALSE(cut_root.empty()) << cut.name() << ": " << error;
    fs::copy_file(root + "/cdrom.cfg", cut_root + "/cdrom.cfg");
    // The cut tree is the catalogue directory: make it CAT of a BBS again.
    const std::string bbs = cut_root + "-bbs";
    fs::create_directories(bbs);
    fs::rename(cut_root, bbs + "/CAT");
    fs::rename(bbs + "/CAT/cdrom.cfg", bbs + "/cdrom.cfg");
    if (fs::exists(bbs + "/CAT/RELCD.switch")) {
      ++switches_finished;
      run_program(build, bbs, "", drive);  // nobody confirms the disc: nothing is built
    }
    const CatalogueState left = read_catalogue(bbs + "/CAT", "RELCD");
    if (same_catalogue(left, old_cat)) {
      ++old_seen;
    } else if (same_catalogue(left, new_cat)) {
      ++new_seen;
    } else {
      ++neither;
      neither_cuts += cut.name() + ": catalogue neither old nor new (" +
                      (left.dat_exists ? std::to_string(left.dat.size()) + " bytes of .dat, " : "no .dat, ") +
                      std::to_string(left.pairs.size()) + " pairs" + (left.idx_sound ? "" : ", " + left.problem) +
                      "); CAT holds " + listing_of(bbs + "/CAT") + "\n";
    }
    const ProgramRun rebuild = run_program(build, bbs, "\n", drive);
    ++restarts;
    const CatalogueState rebuilt = read_catalogue(bbs + "/CAT", "RELCD");
    if (rebuild.status != 0 || !same_catalogue(rebuilt, new_cat)) {
      ++rebuilt_wrong;
      if (first_problem.empty()) first_problem = cut.name() + ": the build after it did not give the new catalogue";
    }
    remove_tree(bbs);
  }
  std::cout << "power cuts in a catalogue build: " << records.size() << " records, "
            << commit_points(records).size() << " commits; " << restarts << " restarts: old catalogue " << old_seen
            << ", new catalogue " << new_seen << " (of them " << switches_finished
            << " after finishing a cut-off switch), neither " << neither << ", rebuilds not giving the new one "
            << rebuilt_wrong << std::endl;
  EXPECT_EQ(neither, 0) << neither_cuts;
  EXPECT_EQ(rebuilt_wrong, 0) << first_problem;
  if (!::testing::Test::HasFailure()) remove_tree(root);
}
