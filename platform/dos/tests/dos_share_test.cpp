#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dos/dos_share.h"
#include "platform/dos/dos_stream.h"
#include "testsupport/scratch_dir.h"

namespace {

const char* share_name(DosShare s) {
  switch (s) {
    case DosShare::Compat:
      return "Compat";
    case DosShare::DenyWrite:
      return "DenyWrite";
    default:
      return "DenyReadWrite";
  }
}

struct ShareCase {
  const char* first_mode;
  DosShare first_share;
  const char* second_mode;
  DosShare second_share;
  bool second_opens;
};

using S = DosShare;
// The queue's own uses are among these: the mailer reads request.dat denying
// writers while counters read it too and the BBS side's appends are refused;
// request.new is held by one mailer alone; cd.num is read denying writers and
// written denying everyone.
const ShareCase CASES[] = {
    {"r", S::DenyWrite, "r", S::DenyWrite, true},          // deny-write readers coexist
    {"r", S::DenyWrite, "rb", S::Compat, true},           // a compat reader joins them
    {"rb", S::Compat, "r", S::DenyWrite, true},           // and they join it
    {"r", S::DenyWrite, "a", S::Compat, false},           // a writer is refused
    {"r", S::DenyWrite, "a", S::DenyWrite, false},
    {"r", S::DenyWrite, "r+b", S::DenyWrite, false},      // update is write access
    {"r", S::DenyWrite, "r", S::DenyReadWrite, false},
    {"w", S::DenyReadWrite, "w", S::DenyReadWrite, false},  // deny-read-write refuses all
    {"w", S::DenyReadWrite, "r", S::DenyWrite, false},
    {"rb", S::DenyReadWrite, "r", S::DenyWrite, false},
    {"w", S::DenyReadWrite, "ab", S::Compat, false},
    {"ab", S::Compat, "ab", S::Compat, false},            // two writers never share a file
    {"r+b", S::DenyWrite, "r", S::DenyWrite, false},      // a writer denying writers refuses readers that do
    {"w", S::DenyReadWrite, "rb", S::Compat, true},        // a compat reader takes no lock: nothing stops it
    {"rb", S::Compat, "w", S::DenyReadWrite, true},        // and it keeps nobody out
};

std::string describe(const ShareCase& c) {
  return std::string(c.first_mode) + "/" + share_name(c.first_share) + " then " + c.second_mode + "/" +
         share_name(c.second_share);
}

// A second process that opens a file and holds it until told to let go.
struct Holder {
  pid_t pid = -1;
  int go = -1;  // parent writes a byte: close and exit
};

bool hold_in_child(const char* path, const char* mode, DosShare share, Holder* h) {
  int ready[2];
  int go[2];
  if (::pipe(ready) != 0 || ::pipe(go) != 0) return false;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(go[1]);
    DosStream* s = dos_fopen(path, mode, share);
    const char state = s != nullptr ? '1' : '0';
    if (::write(ready[1], &state, 1) != 1) ::_exit(2);
    char b;
    if (::read(go[0], &b, 1) < 0) ::_exit(2);
    if (s != nullptr) dos_fclose(s);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(go[0]);
  char state = '0';
  const bool ok = ::read(ready[0], &state, 1) == 1 && state == '1';
  ::close(ready[0]);
  h->pid = pid;
  h->go = go[1];
  return ok;
}

void release(Holder* h) {
  const char b = 'x';
  EXPECT_EQ(::write(h->go, &b, 1), 1);
  ::close(h->go);
  int status = 0;
  ::waitpid(h->pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class DosShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("DOS_DRIVE_C", tree_.path().c_str(), 1);
    tree_.write("request.dat", "CDUTIL 5 TOOLS.ZIP Joe User\r\n");
  }
  void TearDown() override {
    dos_share_set_race_hook(nullptr);
    ::unsetenv("DOS_DRIVE_C");
  }
  ScratchDir tree_;
};

TEST_F(DosShareTest, TwoOpensInOneProcess) {
  for (const ShareCase& c : CASES) {
    tree_.write("request.dat", "queue\r\n");
    DosStream* first = dos_fopen("C:\\REQUEST.DAT", c.first_mode, c.first_share);
    ASSERT_NE(first, nullptr) << describe(c);
    errno = 0;
    DosStream* second = dos_fopen("C:\\request.dat", c.second_mode, c.second_share);
    EXPECT_EQ(second != nullptr, c.second_opens) << describe(c);
    if (second == nullptr) {
      EXPECT_EQ(errno, EACCES) << describe(c);  // a sharing violation, not a missing file
    } else {
      EXPECT_EQ(dos_fclose(second), 0);
    }
    EXPECT_EQ(dos_fclose(first), 0);

    // Closing lets go of the lock.
    second = dos_fopen("C:\\REQUEST.DAT", c.second_mode, c.second_share);
    EXPECT_NE(second, nullptr) << describe(c) << " after close";
    if (second != nullptr) dos_fclose(second);
  }
}

TEST_F(DosShareTest, OpensInTwoProcesses) {
  for (const ShareCase& c : CASES) {
    tree_.write("request.dat", "queue\r\n");
    Holder h;
    ASSERT_TRUE(hold_in_child("C:\\REQUEST.DAT", c.first_mode, c.first_share, &h)) << describe(c);
    DosStream* second = dos_fopen("C:\\REQUEST.DAT", c.second_mode, c.second_share);
    EXPECT_EQ(second != nullptr, c.second_opens) << describe(c);
    if (second != nullptr) dos_fclose(second);
    release(&h);

    second = dos_fopen("C:\\REQUEST.DAT", c.second_mode, c.second_share);
    EXPECT_NE(second, nullptr) << describe(c) << " after the holder ended";
    if (second != nullptr) dos_fclose(second);
  }
}

// An open that empties the file must not empty one that someone else holds:
// it is refused before it truncates.
TEST_F(DosShareTest, RefusedCreateLeavesTheHeldFileIntact) {
  const std::string queue = "CDUTIL 5 TOOLS.ZIP Joe User\r\n";
  DosStream* held = dos_fopen("C:\\REQUEST.DAT", "r", DosShare::DenyWrite);
  ASSERT_NE(held, nullptr);
  for (const char* mode : {"w", "wb", "w+"}) {
    for (DosShare share : {DosShare::Compat, DosShare::DenyWrite, DosShare::DenyReadWrite}) {
      EXPECT_EQ(dos_fopen("C:\\REQUEST.DAT", mode, share), nullptr) << mode << " " << share_name(share);
    }
  }
  EXPECT_EQ(tree_.read("request.dat"), queue);
  char line[64];
  ASSERT_NE(dos_fgets(line, sizeof line, held), nullptr);  // the holder still reads its queue
  EXPECT_STREQ(line, "CDUTIL 5 TOOLS.ZIP Joe User\n");
  EXPECT_EQ(dos_fclose(held), 0);

  Holder h;
  ASSERT_TRUE(hold_in_child("C:\\REQUEST.DAT", "r", DosShare::DenyWrite, &h));
  EXPECT_EQ(dos_fopen("C:\\REQUEST.DAT", "w", DosShare::DenyReadWrite), nullptr);
  release(&h);
  EXPECT_EQ(tree_.read("request.dat"), queue);
}

// The mailer replaces request.dat by renaming request.new onto it and then
// lets go of the old file. An appender that opened the old file just before
// and gets its lock just after must notice that the name now names another
// file, and append to that one.
struct RaceState {
  ScratchDir* tree;
  DosStream* holder;
  int calls;
};
RaceState g_race;

void replace_queue_once(const char* /*host_path*/) {
  if (++g_race.calls != 1) return;
  g_race.tree->write("request.new", "CDGAMES 2 MAZERUN.ZIP Ann\r\n");
  ASSERT_EQ(std::rename(g_race.tree->path("request.new").c_str(), g_race.tree->path("request.dat").c_str()), 0);
  ASSERT_EQ(dos_fclose(g_race.holder), 0);
}

TEST_F(DosShareTest, OpenStartsAgainWhenARenameReplacedTheName) {
  g_race = {&tree_, dos_fopen("C:\\REQUEST.DAT", "r", DosShare::DenyWrite), 0};
  ASSERT_NE(g_race.holder, nullptr);
  dos_share_set_race_hook(replace_queue_once);

  DosStream* appender = dos_fopen("C:\\REQUEST.DAT", "a", DosShare::DenyWrite);
  ASSERT_NE(appender, nullptr);
  EXPECT_EQ(g_race.calls, 2);  // one round on the old file, one on the new
  EXPECT_GE(dos_fputs("CDUTIL 7 NEW.ZIP Bob\n", appender), 0);
  EXPECT_EQ(dos_fclose(appender), 0);
  EXPECT_EQ(tree_.read("request.dat"), "CDGAMES 2 MAZERUN.ZIP Ann\r\nCDUTIL 7 NEW.ZIP Bob\r\n");
}

// A file removed between the open and the lock is not there any more: a
// reader fails, a creator makes it anew.
TEST_F(DosShareTest, NameRemovedBeforeTheLock) {
  dos_share_set_race_hook([](const char* host_path) { ::unlink(host_path); });
  EXPECT_EQ(dos_fopen("C:\\REQUEST.DAT", "r", DosShare::DenyWrite), nullptr);
  EXPECT_FALSE(std::filesystem::exists(tree_.path("request.dat")));

  // Each round removes the name again: the open gives up after a bounded
  // number of rounds rather than spinning.
  errno = 0;
  EXPECT_EQ(dos_fopen("C:\\REQUEST.NEW", "w", DosShare::DenyReadWrite), nullptr);
  EXPECT_EQ(errno, EBUSY);

  static int rounds;
  rounds = 0;
  dos_share_set_race_hook([](const char* host_path) {
    if (++rounds == 1) ::unlink(host_path);
  });
  DosStream* s = dos_fopen("C:\\REQUEST.NEW", "w", DosShare::DenyReadWrite);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(rounds, 2);
  EXPECT_GE(dos_fputs("kept\n", s), 0);
  EXPECT_EQ(dos_fclose(s), 0);
  EXPECT_EQ(tree_.read("REQUEST.NEW"), "kept\r\n");
}

}  // namespace
