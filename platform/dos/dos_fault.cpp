#include "platform/dos/dos_fault.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int OPS = static_cast<int>(DosOp::Count);
long g_calls[OPS];
long g_fail_at[OPS];  // absolute call number that fails; 0 = none
bool g_environment_read = false;

struct OpName {
  const char* name;
  DosOp op;
};
constexpr OpName OP_NAMES[] = {{"read", DosOp::Read},
                               {"write", DosOp::Write},
                               {"seek", DosOp::Seek},
                               {"commit", DosOp::Commit},
                               {"open", DosOp::Open}};

// Arms one "op:N" item; false when it is not one.
bool arm_item(const char* item, std::size_t len) {
  const char* colon = static_cast<const char*>(std::memchr(item, ':', len));
  if (colon == nullptr) return false;
  const std::size_t name_len = static_cast<std::size_t>(colon - item);
  for (const OpName& op : OP_NAMES) {
    if (std::strlen(op.name) != name_len || std::strncmp(op.name, item, name_len) != 0) continue;
    long nth = 0;
    const char* p = colon + 1;
    const char* end = item + len;
    if (p == end) return false;
    for (; p < end; ++p) {
      if (*p < '0' || *p > '9' || nth > 100000000L) return false;
      nth = nth * 10 + (*p - '0');
    }
    if (nth < 1) return false;
    dos_fault_arm(op.op, nth);
    return true;
  }
  return false;
}

// Whole-program fault injection: DOS_FAULT holds "op:N" items separated by
// commas, and each makes the Nth call of that kind in the program fail. It is
// read once, at the first counted call; dos_fault_reset sets it aside.
void arm_from_environment() {
  g_environment_read = true;
  const char* spec = std::getenv("DOS_FAULT");
  if (spec == nullptr || *spec == '\0') return;
  const char* item = spec;
  for (;;) {
    const char* comma = std::strchr(item, ',');
    const std::size_t len = comma != nullptr ? static_cast<std::size_t>(comma - item) : std::strlen(item);
    if (!arm_item(item, len)) {
      std::fprintf(stderr, "DOS_FAULT: ignored '%.*s' (expected read, write, seek, commit or open, ':' and a count from 1)\n",
                   static_cast<int>(len), item);
    }
    if (comma == nullptr) break;
    item = comma + 1;
  }
}

}  // namespace

bool dos_fault_hit(DosOp op) {
  if (!g_environment_read) arm_from_environment();
  const int i = static_cast<int>(op);
  ++g_calls[i];
  if (g_fail_at[i] != 0 && g_calls[i] == g_fail_at[i]) {
    g_fail_at[i] = 0;
    errno = EIO;
    return true;
  }
  return false;
}

void dos_fault_arm(DosOp op, long nth) {
  const int i = static_cast<int>(op);
  g_fail_at[i] = nth > 0 ? g_calls[i] + nth : 0;
}

void dos_fault_reset() {
  g_environment_read = true;
  for (int i = 0; i < OPS; ++i) {
    g_calls[i] = 0;
    g_fail_at[i] = 0;
  }
}

long dos_call_count(DosOp op) { return g_calls[static_cast<int>(op)]; }
