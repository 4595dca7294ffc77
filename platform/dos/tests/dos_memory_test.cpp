// Memory drives must behave as host drives do for everything the programs
// call: each case runs one script of calls on a host drive and on a memory
// drive and compares what the calls answered and what the files hold.
#include "platform/dos/dos_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/dos/dos_file.h"
#include "platform/dos/dos_stat.h"
#include "platform/dos/dos_stream.h"
#include "testsupport/scratch_dir.h"

namespace {

// A script gets the drive ("C:" or "M:") and writes what the calls answered
// to the transcript.
using Script = std::function<void(const std::string& drive, std::string* log)>;

// Appends one answer as "what=value " (a tell of 5 becomes "tell=5 "), so a mismatch between two
// transcripts shows which call differed.
void note(std::string* log, const char* what, long value) {
  *log += what;
  *log += '=';
  *log += std::to_string(value);
  *log += ' ';
}

std::string content(const std::string& path) {
  DosStream* s = dos_fopen(path.c_str(), "rb");
  if (s == nullptr) return "<none>";
  std::string out;
  // The result stays an int until it is known not to be negative; as a char, byte 0xFF could pass
  // for the end.
  for (int c; (c = dos_fgetc(s)) >= 0;) out += static_cast<char>(c);
  dos_fclose(s);
  return out;
}

struct Case {
  const char* name;
  Script script;
};

const Case CASES[] = {
    {"text write, append, read back with Ctrl-Z and CR",
     [](const std::string& d, std::string* log) {
       DosStream* w = dos_fopen((d + "\\Dir\\T.TXT").c_str(), "w");
       note(log, "puts", dos_fputs("one\ntwo\r\x1a", w));
       note(log, "close", dos_fclose(w));
       DosStream* a = dos_fopen((d + "/dir/t.txt").c_str(), "a");
       note(log, "tell", dos_ftell(a));
       note(log, "printf", dos_fprintf(a, "%s\n", "three"));
       note(log, "close", dos_fclose(a));
       // X is never created, so this reaches T.TXT only if ".." cancels X by name, without looking
       // it up.
       DosStream* r = dos_fopen((d + "\\DIR\\.\\X\\..\\T.TXT").c_str(), "r");
       char line[8];
       while (dos_fgets(line, sizeof line, r) != nullptr) *log += std::string("[") + line + "]";
       note(log, "eof", dos_feof(r));
       // The first write stored "one\r\ntwo\r\x1a", each \n becoming CR LF, so offset 9 is where
       // it put the Ctrl-Z.
       note(log, "seek", dos_fseek(r, 9, 0));
       note(log, "getc", dos_fgetc(r));
       note(log, "close", dos_fclose(r));
       *log += content(d + "\\DIR\\T.TXT");
     }},
    {"update stream switching between reading and writing",
     [](const std::string& d, std::string* log) {
       DosStream* w = dos_fopen((d + "\\U.BIN").c_str(), "w+b");
       dos_fwrite("abcdefghij", 1, 10, w);
       note(log, "seek", dos_fseek(w, 2, 0));
       char two[2];
       note(log, "read", static_cast<long>(dos_fread(two, 1, 2, w)));
       // Follows a read with no seek between. The read of "cd" ended at offset 4, so X belongs
       // over the e, giving "abcdXfghij" and a tell of 5.
       note(log, "putc", dos_fputc('X', w));
       note(log, "tell", dos_ftell(w));
       note(log, "seek end", dos_fseek(w, -1, 2));
       note(log, "getc", dos_fgetc(w));
       note(log, "getc at end", dos_fgetc(w));
       note(log, "commit", dos_fcommit(w));
       note(log, "close", dos_fclose(w));
       *log += content(d + "\\U.BIN");
     }},
    {"handles with positioned calls past the end and seeks",
     [](const std::string& d, std::string* log) {
       const int h = dos_create((d + "\\IDX\\B.IDX").c_str());
       // Starts past the end of an empty file, so offsets 0 to 3 become a gap that the final
       // content shows; the length is then 8.
       note(log, "write_at", dos_write_at(h, 4, "wxyz", 4));
       note(log, "write_at", dos_write_at(h, 1, "Q", 1));
       char buf[16] = {};
       // Asks for 16 bytes where only offsets 2 to 7 exist: a short read of 6.
       note(log, "read_at", dos_read_at(h, 2, buf, sizeof buf));
       note(log, "seek end", dos_seek(h, 0, DosSeek::End));
       note(log, "write", dos_write(h, "!", 1));
       // From the end at 9, after the "!", back to 6; the next read takes "yz" and stops at 8, so
       // going back 100 would land before the start.
       note(log, "seek", dos_seek(h, -3, DosSeek::Current));
       note(log, "read", dos_read(h, buf, 2));
       note(log, "bad seek", dos_seek(h, -100, DosSeek::Current));
       note(log, "commit", dos_commit(h));
       note(log, "close", dos_close(h));
       const int again = dos_open_rw((d + "\\idx\\b.idx").c_str());
       note(log, "reopen", again >= 0);
       note(log, "close", dos_close(again));
       *log += content(d + "\\IDX\\B.IDX");
     }},
    {"an append taken back to its old length, then a shorter and a longer file",
     [](const std::string& d, std::string* log) {
       DosStream* a = dos_fopen((d + "\\Q.DAT").c_str(), "a+b");
       dos_fputs("kept\r\n", a);
       note(log, "commit", dos_fcommit(a));
       const long old = dos_ftell(a);
       dos_fputs("taken back", a);
       note(log, "chsize", dos_fchsize(a, old));
       note(log, "seek", dos_fseek(a, 0, 2));
       note(log, "tell", dos_ftell(a));
       dos_fputs("next\r\n", a);
       note(log, "close", dos_fclose(a));
       *log += content(d + "\\Q.DAT");
       const int h = dos_open_rw((d + "\\Q.DAT").c_str());
       note(log, "shorter", dos_chsize(h, 2));
       note(log, "longer", dos_chsize(h, 5));
       note(log, "negative", dos_chsize(h, -1));
       note(log, "close", dos_close(h));
       *log += content(d + "\\Q.DAT");
     }},
    {"missing files, directories, stat, rename over a file, delete",
     [](const std::string& d, std::string* log) {
       note(log, "open missing", dos_open_rw((d + "\\NONE.DAT").c_str()));
       note(log, "fopen missing", dos_fopen((d + "\\NONE.DAT").c_str(), "r") != nullptr);
       DosStream* s = dos_fopen((d + "\\SUB\\A.DAT").c_str(), "wb");
       dos_fputs("12345", s);
       dos_fclose(s);
       s = dos_fopen((d + "\\SUB\\B.DAT").c_str(), "wb");
       dos_fputs("x", s);
       dos_fclose(s);
       DosStat st{};
       note(log, "stat file", dos_stat((d + "\\sub\\a.dat").c_str(), &st));
       note(log, "regular", st.is_regular);
       note(log, "size", static_cast<long>(st.size));
       note(log, "stat dir", dos_stat((d + "\\SUB").c_str(), &st));
       note(log, "directory", st.is_directory);
       note(log, "fopen dir", dos_fopen((d + "\\SUB").c_str(), "r") != nullptr);
       note(log, "stat wildcard", dos_stat((d + "\\SUB\\*.DAT").c_str(), &st));
       // B.DAT already exists with "x"; the content logged below tells whether A.DAT's "12345"
       // took its place.
       note(log, "rename", dos_rename((d + "\\SUB\\A.DAT").c_str(), (d + "\\SUB\\B.DAT").c_str()));
       note(log, "old name", dos_stat((d + "\\SUB\\A.DAT").c_str(), &st));
       *log += content(d + "\\SUB\\B.DAT");
       note(log, "delete", dos_delete((d + "\\SUB\\B.DAT").c_str()));
       note(log, "delete again", dos_delete((d + "\\SUB\\B.DAT").c_str()));
     }},
};

}  // namespace

TEST(DosMemory, AnswersAndLeavesWhatTheHostDoes) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    ScratchDir tree("dostest");
    dos_fault_reset();
    ::setenv("DOS_DRIVE_C", tree.path().c_str(), 1);
    // Only the host gets directories made for it. The memory drive has to accept files under DIR,
    // IDX and SUB, and answer a stat of SUB, without any such setup.
    tree.mkdir("Dir");
    tree.mkdir("IDX");
    tree.mkdir("SUB");
    // Turned on as 'm', used as "M:" and turned off as 'M': the letter's case must not matter.
    dos_memory_drive('m', true);
    std::string host, memory;
    c.script("C:", &host);
    c.script("M:", &memory);
    // The host's transcript is the expected value, so the scripts carry no expected numbers of
    // their own.
    EXPECT_EQ(memory, host);
    EXPECT_EQ(dos_memory_open_handles(), 0);
    dos_memory_drive('M', false);
    ::unsetenv("DOS_DRIVE_C");
  }
}

TEST(DosMemory, FilesStayInMemoryAndFaultsReachThem) {
  dos_memory_drive('M', true);
  ASSERT_TRUE(dos_memory_put("m:/in/X.CFG", "abc", 3));
  DosStat st{};
  EXPECT_FALSE(dos_stat("/in/X.CFG", &st));  // nothing reached the host
  dos_fault_reset();
  // Armed after the put and just before the open, so that the first read of the stream is the one
  // to fail.
  dos_fault_arm(DosOp::Read, 1);
  DosStream* s = dos_fopen("M:\\IN\\x.cfg", "rb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dos_fgetc(s), -1);
  // dos_fgetc answers -1 at the end of a file too; the error flag is what shows that the fault got
  // through.
  EXPECT_TRUE(dos_ferror(s));
  dos_fclose(s);
  std::string bytes;
  EXPECT_TRUE(dos_memory_get("M:\\IN\\X.CFG", &bytes));
  EXPECT_EQ(bytes, "abc");
  dos_memory_clear();
  // The drive is still on here, so this fails because the clear removed the file; the put below
  // fails because the drive is off.
  EXPECT_FALSE(dos_memory_get("M:\\IN\\X.CFG", &bytes));
  dos_memory_drive('M', false);
  EXPECT_FALSE(dos_memory_put("M:\\IN\\X.CFG", "abc", 3));
  dos_fault_reset();
}
