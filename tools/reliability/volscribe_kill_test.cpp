// volscribe killed with SIGKILL at random points of a build: the catalogue
// in use is never torn (the one before or the complete new one), and the
// build that follows, without interruption, must succeed and leave exactly
// the catalogue of a clean build (same .dat bytes, same pairs, index sound).
// A build interrupted by SIGINT or SIGTERM part way leaves the catalogue in
// use byte for byte and removes its work files.
//
// The CD is made here: three areas of several hundred files each, so that a
// build lasts long enough for the kills to land all through it (the .dat
// appends, the index splits, the final flush). The delays are drawn from a
// fixed seed over the length of a clean build; RELIABILITY_KILL_RUNS sets
// the number of kills (default 100).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "tools/reliability/catalogue_state.h"
#include "testsupport/child_program.h"

namespace {

namespace fs = std::filesystem;

constexpr int AREAS = 3;
constexpr int FILES_PER_AREA = 400;

void put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// cdrom.cfg, the area list and the disc under cd/ (drive X:).
void make_cd(const std::string& root) {
  put(root + "/cdrom.cfg", "CATALOG\r\n\r\n\r\n1\r\nKill test disc\r\nKILL\r\nONLINE\r\nX:\r\n");
  std::string dir = std::to_string(AREAS) + "\r\n";
  for (int a = 0; a < AREAS; ++a) {
    const std::string area = "AREA" + std::to_string(a);
    dir += std::to_string(a * 7 + 1) + "\r\nArea " + std::to_string(a) + "\r\nX:\\" + area + "\\FILES.BBS\r\nX:\\" +
           area + "\r\n";
    std::string listing;
    for (int f = 0; f < FILES_PER_AREA; ++f) {
      std::string name = std::to_string((f * 7919) % 100000);
      name.insert(0, 1, 'F');
      name += ".ZIP";
      put(root + "/cd/" + area + "/" + name, std::string(static_cast<std::size_t>(f % 50), 'x'));
      listing += name + "  " + std::to_string(f) + "  03-15-94  File " + std::to_string(f) + " of area " +
                 std::to_string(a) + "\r\n   a second line of its description\r\n";
    }
    put(root + "/cd/" + area + "/FILES.BBS", listing);
  }
  put(root + "/CATALOG/KILL.dir", dir);
}

// True once the build's work file holds bytes; the file may vanish (renamed
// into place) between two looks.
bool work_file_written(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return !ec && size > 0;
}

int kill_runs() {
  const char* v = std::getenv("RELIABILITY_KILL_RUNS");
  const int n = v != nullptr ? std::atoi(v) : 0;
  return n > 0 ? n : 100;
}

}  // namespace

TEST(VolscribeKill, BuildAfterAKillAtAnyPointIsTheCleanOne) {
  char pattern[] = "/tmp/volscribe-kill-XXXXXX";
  const std::string root = mkdtemp(pattern);
  make_cd(root);
  const std::vector<std::string> env = {"DOS_DRIVE_X=" + root + "/cd"};
  const std::string cat = root + "/CATALOG";

  // The kills are spread over the time of the fastest of three clean builds:
  // a build slowed by a busy machine would put most kills after the end.
  long clean_us = 0;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun clean = run_program({VOLSCRIBE_BIN}, root, "\n", env);
    const long us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
    if (i == 0 || us < clean_us) clean_us = us;
  }
  const CatalogueState clean_state = read_catalogue(cat, "KILL");
  ASSERT_TRUE(clean_state.idx_sound) << clean_state.problem;
  ASSERT_EQ(clean_state.pairs.size(), static_cast<std::size_t>(AREAS * FILES_PER_AREA));

  std::mt19937 random(20261222);
  std::uniform_int_distribution<long> delay(0, clean_us);
  const int runs = kill_runs();
  int killed = 0, torn = 0, rebuilt = 0;
  for (int i = 0; i < runs; ++i) {
    const long after = delay(random);
    const ProgramRun r = run_program({VOLSCRIBE_BIN}, root, "\n", env, {.kill_after_us = after});
    if (r.killed) {
      ++killed;
      if (!same_catalogue(read_catalogue(cat, "KILL"), clean_state)) ++torn;
    }
    const ProgramRun again = run_program({VOLSCRIBE_BIN}, root, "\n", env);
    const CatalogueState s = read_catalogue(cat, "KILL");
    const bool ok = again.status == 0 && same_catalogue(s, clean_state);
    if (ok) ++rebuilt;
    EXPECT_TRUE(ok) << "kill after " << after << " us: rebuild status " << again.status << ", " << s.problem;
  }
  std::cout << "volscribe kills: runs " << runs << " (clean build " << clean_us << " us), killed before the end "
            << killed << ", catalogue left incomplete " << torn << ", rebuilds identical to a clean build "
            << rebuilt << "\n";
  EXPECT_GT(killed, runs / 2) << "most kills should land inside the build";
  EXPECT_EQ(torn, 0) << "a kill left a catalogue other than the one in use before or the new one";
  remove_tree(root);
}

// The build is stopped by a signal once its work files are being written;
// the catalogue in use must be the one of the build before, byte for byte.
TEST(VolscribeKill, InterruptedBuildLeavesTheCatalogueInUse) {
  char pattern[] = "/tmp/volscribe-sig-XXXXXX";
  const std::string root = mkdtemp(pattern);
  make_cd(root);
  const std::vector<std::string> env = {"DOS_DRIVE_X=" + root + "/cd"};
  const std::string cat = root + "/CATALOG";
  const std::string listing = root + "/cd/AREA2/FILES.BBS";
  const std::string listed = read_file(listing);

  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    // On a busy machine the watcher may see the work file only after the
    // build has ended; such a build proves nothing, and the round starts
    // again from the old catalogue.
    CatalogueState before;
    std::string index_before;
    int pid = 0, raw = 0;
    bool ended = true;
    for (int attempt = 0; ended && attempt < 20; ++attempt) {
      put(listing, listed);
      ASSERT_EQ(run_program({VOLSCRIBE_BIN}, root, "\n", env).status, 0);
      before = read_catalogue(cat, "KILL");
      index_before = read_file(cat + "/KILL.idx");
      // The next build would change the last area's descriptions.
      put(listing, "NEWFILE.ZIP  A file the catalogue in use does not have\r\n" + listed);
      put(root + "/cd/AREA2/NEWFILE.ZIP", "new");

      pid = start_quiet({VOLSCRIBE_BIN}, root, "\n", env);
      ASSERT_GT(pid, 0);
      ended = false;
      while (!ended && !work_file_written(cat + "/KILL.dat.new")) {
        ended = waitpid(pid, &raw, WNOHANG) == pid;
      }
    }
    ASSERT_FALSE(ended) << "every build ended before it could be interrupted";
    kill(pid, sig);
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == sig) << raw;

    const CatalogueState after = read_catalogue(cat, "KILL");
    EXPECT_TRUE(same_catalogue(after, before)) << after.problem;
    EXPECT_TRUE(read_file(cat + "/KILL.idx") == index_before);
    if (sig != SIGKILL) {
      EXPECT_FALSE(fs::exists(cat + "/KILL.dat.new"));
      EXPECT_FALSE(fs::exists(cat + "/KILL.idx.new"));
    }
    // The next build takes the place of whatever was left and completes.
    const ProgramRun again = run_program({VOLSCRIBE_BIN}, root, "\n", env);
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    const CatalogueState rebuilt = read_catalogue(cat, "KILL");
    EXPECT_TRUE(rebuilt.idx_sound) << rebuilt.problem;
    EXPECT_EQ(rebuilt.pairs.size(), before.pairs.size() + 1);
    EXPECT_FALSE(fs::exists(cat + "/KILL.dat.new"));
    EXPECT_FALSE(fs::exists(cat + "/KILL.idx.new"));
  }
  remove_tree(root);
}
