#include "platform/dos/dos_fault.h"

#include <cerrno>

namespace {

constexpr int kOps = static_cast<int>(DosOp::Count);
long g_calls[kOps];
long g_fail_at[kOps];  // absolute call number that fails; 0 = none

}  // namespace

bool dos_fault_hit(DosOp op) {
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
  for (int i = 0; i < kOps; ++i) {
    g_calls[i] = 0;
    g_fail_at[i] = 0;
  }
}

long dos_call_count(DosOp op) { return g_calls[static_cast<int>(op)]; }
