// The task's side of conventional memory, with the region and channel set up
// in this process; the start-up test answers the task's calls from a thread
// standing in for the BBS. (Start-up runs once per program: this file holds
// the only test that calls it.)
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "bbstask/far_memory.h"
#include "bbstask/task.h"

namespace {

struct TestLink {
  int bbs_end = -1;
  int region_fd = -1;
  uint8_t* region = nullptr;
};

// The library attaches once per process: every test shares one link, set
// up before the library first looks at VANTREL_LINK.
TestLink create_link() {
  TestLink l;
  int pair[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  l.bbs_end = pair[0];
  l.region_fd = memfd_create("test-region", 0);
  EXPECT_EQ(ftruncate(l.region_fd, REGION_SIZE), 0);
  l.region = static_cast<uint8_t*>(mmap(nullptr, REGION_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, l.region_fd, 0));
  const std::string env = std::to_string(pair[1]) + "," + std::to_string(l.region_fd);
  setenv(LINK_ENV, env.c_str(), 1);
  EXPECT_TRUE(link_attach());
  return l;
}

TestLink make_link() {
  static const TestLink shared = create_link();
  return shared;
}

TEST(FarMemory, ChecksEveryAccessAgainstTheRegion) {
  TestLink l = make_link();
  const uint8_t data[4] = {1, 2, 3, 4};
  ASSERT_TRUE(far_write(far_make(0xFFFF, 0x000C), data, 4));  // ends at the last byte
  EXPECT_EQ(std::memcmp(l.region + REGION_SIZE - 4, data, 4), 0);
  EXPECT_FALSE(far_write(far_make(0xFFFF, 0x000D), data, 4));
  EXPECT_EQ(l.region[REGION_SIZE - 4], 1);
  uint8_t out[4] = {};
  EXPECT_FALSE(far_read(far_make(0xFFFF, 0xFFF0), out, 1));
  uint16_t w = 0;
  ASSERT_TRUE(far_read_u16(far_make(0xFFFF, 0x000C), &w));
  EXPECT_EQ(w, 0x0201);

  // Text must end inside the region.
  char text[8];
  std::memset(l.region + REGION_SIZE - 16, 'x', 16);
  EXPECT_FALSE(far_read_string(far_make(0xFFFF, 0), text, sizeof text));
  EXPECT_STREQ(text, "");
  l.region[REGION_SIZE - 1] = 0;
  ASSERT_TRUE(far_read_string(far_make(0xFFFF, 0), text, sizeof text));
  EXPECT_STREQ(text, "xxxxxxx");  // cut to the buffer

  FarAddr a;
  EXPECT_TRUE(far_advance(far_make(0xFFFF, 0), 15, &a));
  EXPECT_EQ(a, far_make(0xFFFF, 0x000F));
  EXPECT_FALSE(far_advance(far_make(0xFFFF, 0), 16, &a));
}

TEST(FarMemory, FramesAreZeroedAndReleasedInOrder) {
  TestLink l = make_link();
  const FarAddr first = far_push(3);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(far_offset(first), 0);
  EXPECT_GT(far_linear(first), far_linear(TASK_HANDLE_VAR_ADDR));
  std::memset(l.region + far_linear(first), 0xAA, 64);
  const FarAddr second = far_push(8316);
  EXPECT_EQ(far_linear(second), far_linear(first) + 16);
  far_pop(first);
  const FarAddr again = far_push(5);
  EXPECT_EQ(again, first);
  EXPECT_EQ(l.region[far_linear(again)], 0);
  EXPECT_EQ(l.region[far_linear(again) + 15], 0);
  // The task's block ends where the kernel's tables begin.
  EXPECT_EQ(far_push(0x80000), 0u);
  far_pop(first);
}

// A BBS that starts the task with tables lying outside conventional memory.
void bad_tables_bbs(TestLink l) {
  bool sent = false;
  for (;;) {
    uint8_t call[LINK_CALL_SIZE];
    if (recv(l.bbs_end, call, sizeof call, 0) != static_cast<ssize_t>(sizeof call)) return;
    uint16_t interrupt;
    Regs r;
    link_decode_call(call, &interrupt, &r);
    const unsigned fn = r.ax >> 8;
    if (interrupt == 0x21) {
      r.ax = 0x1956;
      r.bx = 1;
    } else if (fn == 0x11) {
      r.ax = 0x0105;
    } else if (fn == 0x0A) {
      r.ax = (r.dx == MAILBOX_STARTUP && !sent) ? 1 : 0;
    } else if (fn == 0x0C) {
      const StartupRecord s{MSG_START, 5, 21, 85, far_make(0xFFFF, 0xFFF0), 0, 0, far_make(0xFFFF, 0)};
      encode_startup_record(s, l.region + far_linear(far_make(r.ds, r.si)));
      sent = true;
      r.ax = STARTUP_RECORD_SIZE;
    }
    uint8_t answer[LINK_ANSWER_SIZE];
    link_encode_answer(r, answer);
    send(l.bbs_end, answer, sizeof answer, 0);
  }
}

TEST(TaskStartup, RefusesTablesOutsideConventionalMemory) {
  TestLink l = make_link();
  std::thread bbs(bad_tables_bbs, l);
  EXPECT_EQ(task_startup(), 5);
  EXPECT_EQ(task_state().input_mailbox, 21);
  EXPECT_EQ(task_state().handle, 0x0105);
  char text[64] = "old";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(task_user_name(text, sizeof text));
  EXPECT_STREQ(text, "");
  // The system record itself fits, but its byte 3574 does not.
  EXPECT_FALSE(task_temp_dir(text, sizeof text));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("user record at FFFF:FFFF outside conventional memory; refused"), std::string::npos) << err;
  EXPECT_NE(err.find("system record at FFFF:0000"), std::string::npos) << err;
  shutdown(l.bbs_end, SHUT_RDWR);
  bbs.join();
}

}  // namespace
