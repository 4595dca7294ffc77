#include "platform/dos/dos_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/dos_file.h"
#include "platform/dos/dos_memory.h"
#include "testsupport/scratch_dir.h"

namespace {

class DosStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dos_fault_reset();
    ::setenv("DOS_DRIVE_C", tree_.path().c_str(), 1);
  }
  void TearDown() override {
    dos_fault_reset();
    ::unsetenv("DOS_DRIVE_C");
  }

  // Every piece fgets gives with the given size, until it gives null.
  std::vector<std::string> pieces(const std::string& bytes, int size, const char* mode = "r") {
    // Made in lower case and opened in upper case, so each use also needs the DOS layer to match
    // names without regard to case.
    tree_.write("in.txt", bytes);
    DosStream* s = dos_fopen("C:\\IN.TXT", mode);
    EXPECT_NE(s, nullptr);
    std::vector<std::string> out;
    // EXPECT_NE does not stop the function, and ASSERT_NE cannot be used where a value is
    // returned, so a failed open leaves here.
    if (s == nullptr) return out;
    // size must be at least 2: with 1, dos_fgets gives an empty string without reading, and the
    // loop below would not end.
    std::vector<char> buf(static_cast<std::size_t>(size));
    while (dos_fgets(buf.data(), size, s) != nullptr) out.emplace_back(buf.data());
    // Null can also mean a failed read; the two indicators tell the cases apart.
    EXPECT_TRUE(dos_feof(s));
    EXPECT_FALSE(dos_ferror(s));
    EXPECT_EQ(dos_fclose(s), 0);
    return out;
  }

  ScratchDir tree_;
};

using Pieces = std::vector<std::string>;

TEST_F(DosStreamTest, TextReadsTranslateLineEndsAndStopAtCtrlZ) {
  // The CR is at offset 8191 and the LF at 8192. A reader that looked for the LF only among the
  // bytes at hand would take the CR for a lone one and keep it.
  const std::string long_line(8191, 'x');  // its CR ends one buffer, its LF starts the next
  // The size includes the NUL, and a CR LF counts as one character after translation: with size 5,
  // "abcdefghij\r\n" gives four characters, four more, then "ij\n".
  const struct {
    const char* what;
    std::string bytes;
    int size;
    Pieces expected;
  } cases[] = {
      {"CR LF lines", "one\r\ntwo\r\n", 80, {"one\n", "two\n"}},
      {"lone LF and no last newline", "one\ntwo", 80, {"one\n", "two"}},
      {"lone CR is kept", "a\rb\r\n", 80, {"a\rb\n"}},
      {"CR at the very end", "a\r", 80, {"a\r"}},
      {"empty lines", "\r\n\r\n", 80, {"\n", "\n"}},
      {"empty file", "", 80, {}},
      {"Ctrl-Z ends the file", "one\r\n\x1Atwo\r\n", 80, {"one\n"}},
      {"Ctrl-Z inside a line", "ab\x1A\r\ncd", 80, {"ab"}},
      {"Ctrl-Z after a CR", "ab\r\x1A", 80, {"ab\r"}},
      {"long line in pieces", "abcdefghij\r\n", 5, {"abcd", "efgh", "ij\n"}},
      {"newline is the next piece", "abcd\r\nef", 5, {"abcd", "\n", "ef"}},
      {"size 2 reads one at a time", "ab\r\n", 2, {"a", "b", "\n"}},
      {"CR LF across buffers", long_line + "\r\ny", 9000, {long_line + "\n", "y"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pieces(c.bytes, c.size), c.expected) << c.what;
  }
}

TEST_F(DosStreamTest, BinaryReadsPassBytesAsTheyAre) {
  // The literal is split because a hex escape takes in every hex digit after it, and c is one.
  // Here neither the CR nor the Ctrl-Z is special.
  EXPECT_EQ(pieces("a\r\nb\x1A" "c\r", 80, "rb"), (Pieces{"a\r\n", "b\x1A" "c\r"}));
}

TEST_F(DosStreamTest, FgetsEdgeSizesAsInC) {
  tree_.write("in.txt", "ab");
  DosStream* s = dos_fopen("C:\\in.txt", "r");
  ASSERT_NE(s, nullptr);
  // Filler, so that the NUL written by the size 1 call can be seen.
  char buf[4] = {'?', '?', '?', '?'};
  EXPECT_EQ(dos_fgets(buf, 1, s), buf);  // room for the NUL only
  EXPECT_EQ(buf[0], '\0');
  // Without room for a NUL the answer is null, but nothing is consumed: the next call still gets
  // "ab" from the start.
  EXPECT_EQ(dos_fgets(buf, 0, s), nullptr);
  EXPECT_EQ(dos_fgets(buf, 4, s), buf);
  EXPECT_STREQ(buf, "ab");
  buf[0] = 'k';
  EXPECT_EQ(dos_fgets(buf, 4, s), nullptr);  // end of file: buffer untouched
  EXPECT_EQ(buf[0], 'k');
  EXPECT_EQ(dos_fclose(s), 0);
}

TEST_F(DosStreamTest, TextPositionsAreFileOffsetsAndSeekPassesCtrlZ) {
  // Offsets: ab 0-1, CR LF 2-3, cd 4-5, Ctrl-Z 6, ef 7-8, CR LF 9-10.
  tree_.write("in.txt", "ab\r\ncd\x1A" "ef\r\n");
  DosStream* s = dos_fopen("C:\\IN.TXT", "rt");
  ASSERT_NE(s, nullptr);
  char buf[16];
  ASSERT_NE(dos_fgets(buf, sizeof buf, s), nullptr);
  // Three characters were given but four bytes passed, so the position counts the CR.
  EXPECT_EQ(dos_ftell(s), 4);
  ASSERT_NE(dos_fgets(buf, sizeof buf, s), nullptr);
  EXPECT_STREQ(buf, "cd");
  EXPECT_EQ(dos_ftell(s), 6);  // at the Ctrl-Z, which stays unread
  EXPECT_EQ(dos_fgetc(s), -1);
  EXPECT_TRUE(dos_feof(s));
  // One byte on from the current position, 6 to 7, steps over the Ctrl-Z; the seek also clears the
  // end-of-file state.
  EXPECT_EQ(dos_fseek(s, 1, 1), 0);
  EXPECT_FALSE(dos_feof(s));
  ASSERT_NE(dos_fgets(buf, sizeof buf, s), nullptr);
  EXPECT_STREQ(buf, "ef\n");
  EXPECT_EQ(dos_fclose(s), 0);
}

TEST_F(DosStreamTest, TextWritesEndLinesWithCrLf) {
  DosStream* s = dos_fopen("C:\\OUT.TXT", "w");
  ASSERT_NE(s, nullptr);
  EXPECT_GE(dos_fputs("CDUTIL 5 TOOLS.ZIP Joe User\n", s), 0);
  // The result counts characters before translation: "area 12\n" is 8, though 9 bytes reach the
  // file.
  EXPECT_EQ(dos_fprintf(s, "%s %d\n", "area", 12), 8);
  EXPECT_EQ(dos_fputc('\n', s), '\n');
  // Three items are reported although the inner newline makes it four bytes on disk.
  EXPECT_EQ(dos_fwrite("x\ny", 1, 3, s), 3u);
  const std::string big(600, 'z');  // longer than fprintf's first attempt
  EXPECT_EQ(dos_fprintf(s, "%s\n", big.c_str()), 601);
  EXPECT_EQ(dos_fclose(s), 0);
  // The "y" runs straight into the long line, as no newline was written between them.
  EXPECT_EQ(tree_.read("OUT.TXT"), "CDUTIL 5 TOOLS.ZIP Joe User\r\narea 12\r\n\r\nx\r\ny" + big + "\r\n");

  // Binary output is not translated, and "w" empties what was there.
  s = dos_fopen("C:\\OUT.TXT", "wb");
  ASSERT_NE(s, nullptr);
  EXPECT_GE(dos_fputs("a\nb", s), 0);
  EXPECT_EQ(dos_fclose(s), 0);
  EXPECT_EQ(tree_.read("OUT.TXT"), "a\nb");
}

TEST_F(DosStreamTest, BinaryAppendWritesAtTheEndAndStartsThere) {
  tree_.write("cat.dat", "abc");
  DosStream* s = dos_fopen("C:\\CAT.DAT", "ab");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dos_ftell(s), 3);  // where the first record will start
  // In binary the newline stays one byte, so the position goes from 3 to 6.
  EXPECT_EQ(dos_fwrite("\n12", 1, 3, s), 3u);
  EXPECT_EQ(dos_ftell(s), 6);
  EXPECT_EQ(dos_fflush(s), 0);
  EXPECT_EQ(dos_ftell(s), 6);
  EXPECT_EQ(dos_fclose(s), 0);

  // An append stream that has read from the start still writes at the end.
  s = dos_fopen("C:\\CAT.DAT", "a+b");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dos_fseek(s, 0, 0), 0);
  EXPECT_EQ(dos_fgetc(s), 'a');
  // The read left the position at 1, yet the byte goes to offset 6, and the position follows it to
  // 7.
  EXPECT_EQ(dos_fwrite("Z", 1, 1, s), 1u);
  EXPECT_EQ(dos_ftell(s), 7);
  EXPECT_EQ(dos_fclose(s), 0);
  EXPECT_EQ(tree_.read("cat.dat"), "abc\n12Z");

  // "a" makes a missing file.
  s = dos_fopen("C:\\NEW.DAT", "ab");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dos_ftell(s), 0);
  EXPECT_EQ(dos_fclose(s), 0);
  EXPECT_TRUE(std::filesystem::exists(tree_.path("NEW.DAT")));
}

TEST_F(DosStreamTest, UpdateInPlaceAfterReading) {
  tree_.write("rec.dat", "0123456789");
  DosStream* s = dos_fopen("C:\\REC.DAT", "r+b");
  ASSERT_NE(s, nullptr);
  char buf[3];
  ASSERT_EQ(dos_fread(buf, 1, 3, s), 3u);
  // Standard C asks for a seek between a read and a write on one stream; these streams must switch
  // without one. Reading stopped at 3, so XY replaces the bytes at 3 and 4.
  EXPECT_EQ(dos_fwrite("XY", 1, 2, s), 2u);  // lands right after what was read
  EXPECT_EQ(dos_fgetc(s), '5');               // and reading goes on after it
  EXPECT_EQ(dos_fseek(s, 0, 2), 0);
  EXPECT_EQ(dos_ftell(s), 10);
  // Two before the end of ten bytes is offset 8, so the "!" replaces the 8.
  EXPECT_EQ(dos_fseek(s, -2, 2), 0);
  EXPECT_EQ(dos_fwrite("!", 1, 1, s), 1u);
  EXPECT_EQ(dos_fclose(s), 0);
  EXPECT_EQ(tree_.read("rec.dat"), "012XY567!9");
}

TEST_F(DosStreamTest, LargeBinaryTransfersKeepEveryByte) {
  std::string data(100000, '\0');
  // The pattern repeats every 251 bytes, a prime, so a block of a power-of-two size that is lost,
  // doubled or misplaced shows up. It also contains CR, LF and Ctrl-Z values, which must pass
  // unchanged.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) % 251);
  DosStream* out = dos_fopen("C:\\BIG.BIN", "wb");
  ASSERT_NE(out, nullptr);
  // Small pieces through the buffer, a large one past it, then small again.
  ASSERT_EQ(dos_fwrite(data.data(), 1, 1000, out), 1000u);
  ASSERT_EQ(dos_fwrite(data.data() + 1000, 1, 60000, out), 60000u);
  // The result counts whole items, 39 of 1000 bytes, which completes the 100000.
  ASSERT_EQ(dos_fwrite(data.data() + 61000, 1000, 39, out), 39u);
  EXPECT_EQ(dos_fclose(out), 0);
  ASSERT_EQ(tree_.read("BIG.BIN"), data);

  DosStream* in = dos_fopen("C:\\BIG.BIN", "rb");
  ASSERT_NE(in, nullptr);
  // Ten bytes too many, so that the last read asks for 77010 with 77000 left and has to meet the
  // end of the file.
  std::string back(data.size() + 10, '\0');
  std::size_t got = dos_fread(back.data(), 1, 3000, in);
  got += dos_fread(back.data() + got, 1, 20000, in);
  got += dos_fread(back.data() + got, 1, back.size() - got, in);
  EXPECT_EQ(got, data.size());
  EXPECT_TRUE(dos_feof(in));
  back.resize(got);
  EXPECT_EQ(back, data);
  EXPECT_EQ(dos_fread(back.data(), 4, 1, in), 0u);
  EXPECT_EQ(dos_fclose(in), 0);
}

TEST_F(DosStreamTest, FailedWriteIsReportedByFlushCloseAndErrorIndicator) {
  DosStream* s = dos_fopen("C:\\OUT.TXT", "w");
  ASSERT_NE(s, nullptr);
  EXPECT_GE(dos_fputs("lost\n", s), 0);  // buffered: no write yet
  // Makes the next write fail, which is the one the flush does.
  dos_fault_arm(DosOp::Write, 1);
  EXPECT_EQ(dos_fflush(s), -1);
  EXPECT_TRUE(dos_ferror(s));
  // The stream still takes output after the failure. This line does reach the file; the results
  // below stay -1 because of the earlier loss.
  EXPECT_GE(dos_fputs("kept\n", s), 0);
  EXPECT_EQ(dos_fflush(s), -1);  // the loss stays reported
  EXPECT_EQ(dos_fclose(s), -1);
  EXPECT_EQ(tree_.read("OUT.TXT"), "kept\r\n");

  // A failure in the last flush shows at the close.
  s = dos_fopen("C:\\OUT.TXT", "w");
  ASSERT_NE(s, nullptr);
  EXPECT_GE(dos_fputs("x", s), 0);
  dos_fault_arm(DosOp::Write, 1);
  EXPECT_EQ(dos_fclose(s), -1);

  // A commit that fails is reported too.
  s = dos_fopen("C:\\OUT.TXT", "w");
  ASSERT_NE(s, nullptr);
  EXPECT_GE(dos_fputs("y", s), 0);
  dos_fault_arm(DosOp::Commit, 1);
  EXPECT_EQ(dos_fcommit(s), -1);
  // A failed commit loses no data, so unlike a failed write it is not held against later calls.
  EXPECT_EQ(dos_fcommit(s), 0);
  EXPECT_EQ(dos_fclose(s), 0);
  EXPECT_EQ(tree_.read("OUT.TXT"), "y");
}

TEST_F(DosStreamTest, FailedReadAndOpenAreReported) {
  tree_.write("in.txt", "line\r\n");
  DosStream* s = dos_fopen("C:\\IN.TXT", "r");
  ASSERT_NE(s, nullptr);
  // The file has a line to give, so the null below can come only from the failed read.
  dos_fault_arm(DosOp::Read, 1);
  char buf[16];
  EXPECT_EQ(dos_fgets(buf, sizeof buf, s), nullptr);
  EXPECT_TRUE(dos_ferror(s));
  EXPECT_FALSE(dos_feof(s));
  EXPECT_EQ(dos_fclose(s), 0);  // nothing was lost

  dos_fault_arm(DosOp::Open, 1);
  EXPECT_EQ(dos_fopen("C:\\IN.TXT", "r"), nullptr);
  // The open that worked and the one made to fail are both counted.
  EXPECT_EQ(dos_call_count(DosOp::Open), 2);
}

// "x" makes a file new under its name as written, on a host drive and on a
// memory drive alike: the very name taken fails with EEXIST and leaves the
// file alone; names in other letter case are not looked for.
TEST_F(DosStreamTest, ExclusiveCreateMakesTheNameAsWrittenOrFails) {
  tree_.mkdir("TEMP");
  dos_memory_drive('M', true);
  ASSERT_TRUE(dos_memory_put("M:\\TEMP\\CD00001", "old", 3));
  tree_.write("TEMP/CD00001", "old");
  for (const char* drive : {"C:", "M:"}) {
    SCOPED_TRACE(drive);
    const std::string dir = std::string(drive) + "\\temp\\";
    DosStream* s = dos_fopen((dir + "CD00002").c_str(), "wbx");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(dos_fputs("new", s), 0);
    EXPECT_EQ(dos_fclose(s), 0);
    errno = 0;
    EXPECT_EQ(dos_fopen((dir + "CD00001").c_str(), "wbx"), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(dos_fopen((dir + "CD00002").c_str(), "wbx"), nullptr);
    for (const char* bad : {"rx", "ax", "xw"}) EXPECT_EQ(dos_fopen((dir + "CD00003").c_str(), bad), nullptr) << bad;
  }
  EXPECT_EQ(tree_.read("TEMP/CD00001"), "old");
  EXPECT_EQ(tree_.read("TEMP/CD00002"), "new");
  std::string bytes;
  ASSERT_TRUE(dos_memory_get("M:\\TEMP\\CD00001", &bytes));
  EXPECT_EQ(bytes, "old");
  ASSERT_TRUE(dos_memory_get("M:\\TEMP\\CD00002", &bytes));
  EXPECT_EQ(bytes, "new");
  dos_memory_clear();
  dos_memory_drive('M', false);
}

TEST_F(DosStreamTest, OpensThatMustFail) {
  tree_.mkdir("dir");
  tree_.write("in.txt", "x");
  EXPECT_EQ(dos_fopen("C:\\MISSING.TXT", "r"), nullptr);
  EXPECT_EQ(dos_fopen("C:\\DIR", "r"), nullptr);
  EXPECT_EQ(dos_fopen("C:\\DIR", "w"), nullptr);
  EXPECT_EQ(dos_fopen("C:\\NODIR\\NEW.TXT", "w"), nullptr);
  EXPECT_EQ(dos_fopen("Q:\\NEW.TXT", "w"), nullptr);  // unassigned drive: nothing is created
  EXPECT_EQ(dos_fopen("C:\\*.TXT", "w"), nullptr);
  // The file exists, so only the mode can be the reason for refusal.
  for (const char* bad : {"", "x", "rw", "r+q"}) EXPECT_EQ(dos_fopen("C:\\IN.TXT", bad), nullptr) << bad;
  // A second file, because "w+b" empties what it opens and in.txt must keep its "x" for the check
  // below.
  tree_.write("in2.txt", "x");
  for (const char* good : {"rb+", "r+b", "rt", "a+t", "w+b"}) {
    DosStream* s = dos_fopen("C:\\IN2.TXT", good);
    ASSERT_NE(s, nullptr) << good;
    EXPECT_EQ(dos_fclose(s), 0);
  }

  // A read-only stream refuses output, and a write-only one input.
  DosStream* s = dos_fopen("C:\\IN.TXT", "r");
  ASSERT_NE(s, nullptr);
  // Refused at once rather than buffered, so the close has nothing to lose and returns 0.
  EXPECT_EQ(dos_fputs("no", s), -1);
  EXPECT_TRUE(dos_ferror(s));
  EXPECT_EQ(dos_fclose(s), 0);
  EXPECT_EQ(tree_.read("in.txt"), "x");
  s = dos_fopen("C:\\IN.TXT", "a");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dos_fgetc(s), -1);
  EXPECT_TRUE(dos_ferror(s));
  EXPECT_EQ(dos_fclose(s), 0);
}

}  // namespace
