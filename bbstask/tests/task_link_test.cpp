// The interrupt wrappers and the task's side of conventional memory, with the
// region and channel set up in this process; a thread standing in for the
// BBS answers the calls. (Start-up runs once per program: this file holds the
// only test that calls it.)
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bbstask/bbs_calls.h"
#include "bbstask/far_memory.h"
#include "bbstask/task.h"

namespace {

// Drives the task library from the test's own thread while a second thread at the other end of a
// socket pair decodes each call and sends back registers. The 1 MiB region is a memfd mapped here
// too, so a test can spoil or inspect the bytes the library reaches by far address. Tests of
// memory alone start no answering thread; a test that makes calls starts one first and joins it
// before reading what it recorded. The link and the region carry over from test to test, until the
// start-up test shuts the socket down.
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
  // The library's end of the pair goes first, then the region, as decimal descriptors: a pair 3
  // and 4 with region 5 gives "4,5".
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
  // FFFF:000C is linear 0xFFFF0 + 0xC = 0xFFFFC, and four bytes from there reach exactly 0x100000,
  // the size of the region.
  ASSERT_TRUE(far_write(far_make(0xFFFF, 0x000C), data, 4));  // ends at the last byte
  EXPECT_EQ(std::memcmp(l.region + REGION_SIZE - 4, data, 4), 0);
  // One byte further on, the last of the four would fall outside. The write must be refused whole,
  // so the 1 written above has to be still in place.
  EXPECT_FALSE(far_write(far_make(0xFFFF, 0x000D), data, 4));
  EXPECT_EQ(l.region[REGION_SIZE - 4], 1);
  uint8_t out[4] = {};
  EXPECT_FALSE(far_read(far_make(0xFFFF, 0xFFF0), out, 1));
  uint16_t w = 0;
  ASSERT_TRUE(far_read_u16(far_make(0xFFFF, 0x000C), &w));
  EXPECT_EQ(w, 0x0201);

  // Text must end inside the region.
  char text[8];
  // Sixteen bytes of text fill the region from FFFF:0000 to its end with no NUL, so the read has
  // to fail and leave an empty string.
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
  // Dirties the frame and the bytes beyond it, so the zeros found after a later push must come
  // from far_push itself.
  std::memset(l.region + far_linear(first), 0xAA, 64);
  const FarAddr second = far_push(8316);
  // Three bytes take a whole 16-byte paragraph, which lets the next frame start at offset 0 too.
  EXPECT_EQ(far_linear(second), far_linear(first) + 16);
  // Popping the first frame also releases the second one above it, so the next push lands on the
  // same address.
  far_pop(first);
  const FarAddr again = far_push(5);
  EXPECT_EQ(again, first);
  EXPECT_EQ(l.region[far_linear(again)], 0);
  EXPECT_EQ(l.region[far_linear(again) + 15], 0);
  // The task's block ends where the kernel's tables begin.
  EXPECT_EQ(far_push(0x80000), 0u);
  far_pop(first);
}

// A BBS that answers exactly `calls` interrupts: it records each call and
// answers with the registers `answer` makes of it.
struct Recorded {
  uint16_t interrupt;
  Regs regs;
};

template <typename Answer>
std::thread scripted_bbs(TestLink l, int calls, std::vector<Recorded>* seen, Answer answer) {
  // The thread appends to `seen` without a lock, so the caller must keep the vector alive and read
  // it only after join. It must also make exactly `calls` interrupts: with fewer, recv goes on
  // waiting and join does not return.
  return std::thread([l, calls, seen, answer] {
    for (int i = 0; i < calls; ++i) {
      uint8_t call[LINK_CALL_SIZE];
      if (recv(l.bbs_end, call, sizeof call, 0) != static_cast<ssize_t>(sizeof call)) return;
      Recorded c;
      link_decode_call(call, &c.interrupt, &c.regs);
      seen->push_back(c);
      Regs r = answer(c.regs, i);
      uint8_t bytes[LINK_ANSWER_SIZE];
      link_encode_answer(r, bytes);
      send(l.bbs_end, bytes, sizeof bytes, 0);
    }
  });
}

TEST(BbsCalls, EachWrapperLoadsItsRegistersAndHandsBackAx) {
  TestLink l = make_link();
  const FarAddr a = far_make(0x1234, 0x5678);
  // Which registers each function loads, and whether AX comes back.
  enum Load { NONE, DX, BX, ES_BX_CX, ES_BX, ES_BX_CX_DX, DX_DS_SI_CX, BX_DS_DX_CX };
  struct Case {
    unsigned fn;
    Load load;
    bool returns;
    uint16_t (*call)(FarAddr a);
  };
  // Lambdas without captures convert to the plain function pointer in Case. The arguments 0x0B0B,
  // 0x0C0C and 0x0D0D name the register that should carry them, so a mix-up shows in the value.
  const std::vector<Case> cases = {
      {0x01, NONE, false, [](FarAddr) -> uint16_t { bbs_yield(); return 0; }},
      {0x02, DX, true, [](FarAddr) { return bbs_fn02(0x0D0D); }},
      {0x03, DX, true, [](FarAddr) { return bbs_fn03(0x0D0D); }},
      {0x04, DX, true, [](FarAddr) { return bbs_fn04(0x0D0D); }},
      {0x05, BX, false, [](FarAddr) -> uint16_t { bbs_pause(0x0B0B); return 0; }},
      {0x06, NONE, false, [](FarAddr) -> uint16_t { bbs_fn06(); return 0; }},
      {0x07, ES_BX_CX, true, [](FarAddr x) { return bbs_fn07(x, 0x0C0C); }},
      {0x08, BX, false, [](FarAddr) -> uint16_t { bbs_fn08(0x0B0B); return 0; }},
      {0x09, BX, false, [](FarAddr) -> uint16_t { bbs_fn09(0x0B0B); return 0; }},
      {0x0A, DX, true, [](FarAddr) { return bbs_poll(0x0D0D); }},
      {0x0B, DX_DS_SI_CX, true, [](FarAddr x) { return bbs_send(0x0D0D, x, 0x0C0C); }},
      {0x0C, DX_DS_SI_CX, true, [](FarAddr x) { return bbs_receive(0x0D0D, x, 0x0C0C); }},
      {0x0D, NONE, false, [](FarAddr) -> uint16_t { bbs_fn0d(); return 0; }},
      {0x0E, NONE, false, [](FarAddr) -> uint16_t { bbs_fn0e(); return 0; }},
      {0x0F, ES_BX_CX_DX, true, [](FarAddr x) { return bbs_fn0f(x, 0x0C0C, 0x0D0D); }},
      {0x10, NONE, false, [](FarAddr) -> uint16_t { bbs_fn10(); return 0; }},
      {0x11, ES_BX, true, [](FarAddr x) { return bbs_task_handle(x); }},
      {0x12, ES_BX, true, [](FarAddr x) { return bbs_second_startup(x); }},
      {0x13, NONE, true, [](FarAddr) { return bbs_fn13(); }},
      {0x14, BX_DS_DX_CX, true, [](FarAddr x) { return bbs_fn14(0x0B0B, x, 0x0C0C); }},
      {0x15, BX_DS_DX_CX, true, [](FarAddr x) { return bbs_fn15(0x0B0B, x, 0x0C0C); }},
      {0x16, ES_BX_CX_DX, true, [](FarAddr x) { return bbs_fn16(x, 0x0C0C, 0x0D0D); }},
      {0x17, ES_BX_CX_DX, true, [](FarAddr x) { return bbs_fn17(x, 0x0C0C, 0x0D0D); }},
      {0x18, BX, true, [](FarAddr) { return bbs_fn18(0x0B0B); }},
  };
  std::vector<Recorded> seen;
  std::thread bbs = scripted_bbs(l, static_cast<int>(cases.size()), &seen, [](Regs r, int) {
    // Puts the function number in the answer: function 0x0C comes in with 0x0C in AH and goes back
    // as 0xA00C. That also differs from 0xFFFE, so bbs_receive asks only once and the call count
    // holds.
    r.ax = static_cast<uint16_t>(0xA000 | (r.ax >> 8));
    return r;
  });
  std::vector<uint16_t> results;
  for (const Case& c : cases) results.push_back(c.call(a));
  bbs.join();
  ASSERT_EQ(seen.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Regs& r = seen[i].regs;
    SCOPED_TRACE(testing::Message() << "function " << std::hex << c.fn);
    EXPECT_EQ(seen[i].interrupt, 0x62);
    EXPECT_EQ(r.ax >> 8, c.fn);
    const bool es_bx = c.load == ES_BX || c.load == ES_BX_CX || c.load == ES_BX_CX_DX;
    const bool uses_bx = c.load == BX || c.load == BX_DS_DX_CX;
    const bool uses_cx = c.load == ES_BX_CX || c.load == ES_BX_CX_DX || c.load == DX_DS_SI_CX || c.load == BX_DS_DX_CX;
    const bool uses_dx = c.load == DX || c.load == ES_BX_CX_DX || c.load == DX_DS_SI_CX;
    EXPECT_EQ(r.es, es_bx ? 0x1234 : 0);
    EXPECT_EQ(r.bx, es_bx ? 0x5678 : uses_bx ? 0x0B0B : 0);
    EXPECT_EQ(r.cx, uses_cx ? 0x0C0C : 0);
    EXPECT_EQ(r.ds, c.load == DX_DS_SI_CX || c.load == BX_DS_DX_CX ? 0x1234 : 0);
    EXPECT_EQ(r.si, c.load == DX_DS_SI_CX ? 0x5678 : 0);
    EXPECT_EQ(r.dx, c.load == BX_DS_DX_CX ? 0x5678 : uses_dx ? 0x0D0D : 0);
    if (c.returns) {
      EXPECT_EQ(results[i], 0xA000 | c.fn);
    }
  }
}

TEST(BbsCalls, ReceiveIsRepeatedWhileTheBbsAnswersFFFEh) {
  TestLink l = make_link();
  std::vector<Recorded> seen;
  std::thread bbs = scripted_bbs(l, 3, &seen, [](Regs r, int i) {
    // Calls 0 and 1 get 0xFFFE and call 2 gets 22, so one bbs_receive makes three interrupts.
    r.ax = i < 2 ? 0xFFFE : 22;
    return r;
  });
  EXPECT_EQ(bbs_receive(1, far_make(0x1000, 0x0520), 22), 22);
  bbs.join();
  ASSERT_EQ(seen.size(), 3u);
  // The answer overwrote AX with 0xFFFE, so each repeat has to load 0x0C00 afresh.
  for (const Recorded& c : seen) EXPECT_EQ(c.regs.ax, 0x0C00);
}

TEST(BbsCalls, InstallationCheckNeedsTheSignatureAndBx) {
  TestLink l = make_link();
  struct Answer {
    uint16_t ax, bx, expected;
  };
  // The result is BX when AX is 0x1956 and 0 otherwise; BX 0 with the right AX therefore also
  // reads as not installed.
  const std::vector<Answer> answers = {{0x1956, 0x0700, 0x0700}, {0x1956, 0, 0}, {0x1957, 5, 0}, {0x8000, 5, 0}};
  std::vector<Recorded> seen;
  std::thread bbs = scripted_bbs(l, static_cast<int>(answers.size()), &seen, [answers](Regs r, int i) {
    r.ax = answers[static_cast<std::size_t>(i)].ax;
    r.bx = answers[static_cast<std::size_t>(i)].bx;
    return r;
  });
  std::vector<uint16_t> got;
  for (std::size_t i = 0; i < answers.size(); ++i) got.push_back(bbs_installed());
  bbs.join();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_EQ(got[i], answers[i].expected) << i;
    EXPECT_EQ(seen[i].interrupt, 0x21);
    EXPECT_EQ(seen[i].regs.ax >> 8, 0x80);
  }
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
      // Offers the start-up message once; after it has been received, polls find nothing.
      r.ax = (r.dx == MAILBOX_STARTUP && !sent) ? 1 : 0;
    } else if (fn == 0x0C) {
      // The first address is 0xFFFF0 + 0xFFF0 = 0x10FFE0, past the region; the second, 0xFFFF0, is
      // inside but with only 16 bytes left.
      const StartupRecord s{MSG_START, 5, 21, 85, far_make(0xFFFF, 0xFFF0), 0, 0, far_make(0xFFFF, 0)};
      // Writes straight into the shared region at the buffer the task named in DS:SI, before the
      // answer goes out, so the record is there when the call returns.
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
  // Starts with text in the buffer, so the empty string after a refusal shows that the function
  // cleared it.
  char text[64] = "old";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(task_user_name(text, sizeof text));
  EXPECT_STREQ(text, "");
  // The system record itself fits, but its byte 3574 does not.
  EXPECT_FALSE(task_temp_dir(text, sizeof text));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("user record at FFFF:FFFF outside conventional memory; refused"), std::string::npos) << err;
  EXPECT_NE(err.find("system record at FFFF:0000"), std::string::npos) << err;
  // The answering thread has no call limit, so this is what wakes its recv and lets join return.
  // The shared socket carries nothing afterwards, so a test that makes calls has to run before
  // this one.
  shutdown(l.bbs_end, SHUT_RDWR);
  bbs.join();
}

}  // namespace
