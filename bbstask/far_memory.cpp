/*
 * Turns far addresses into pointers inside the region shared with the BBS, and hands out
 * short-lived frames from the task's block. Reads and writes go through one check of address and
 * length before a byte moves. The frame stack is a single top mark without a lock, so pushes and
 * pops must come from one thread.
 */
#include "bbstask/far_memory.h"

#include <cstring>

#include "common/little_endian.h"

namespace {

constexpr uint32_t STACK_BASE = static_cast<uint32_t>(TASK_SEGMENT) * 16 + 0x0600;
constexpr uint32_t STACK_LIMIT = static_cast<uint32_t>(HOST_SEGMENT) * 16;

// The fixed records may not overlap: the 1300-byte message ends at offset 0514h, below the
// start-up record at 0520h, and the last record ends at 0564h, below the first frame at 0600h.
static_assert(far_linear(TASK_HANDLE_VAR_ADDR) + 4 <= STACK_BASE);
static_assert(far_linear(TASK_MESSAGE_ADDR) + 1300 <= far_linear(TASK_STARTUP_ADDR));
static_assert(far_linear(TASK_STARTUP_ADDR) + 22 <= far_linear(TASK_SERVICE_ADDR));
static_assert(far_linear(TASK_SERVICE_ADDR) + 20 <= far_linear(TASK_HANDLE_VAR_ADDR));

uint32_t stack_top = STACK_BASE;

uint8_t* checked(FarAddr a, uint32_t length) {
  uint8_t* region = link_region();
  if (region == nullptr || !far_fits(a, length)) return nullptr;
  return region + far_linear(a);
}

}  // namespace

bool far_read(FarAddr a, void* out, uint32_t length) {
  const uint8_t* p = checked(a, length);
  if (p == nullptr) return false;
  if (length > 0) std::memcpy(out, p, length);
  return true;
}

bool far_write(FarAddr a, const void* in, uint32_t length) {
  uint8_t* p = checked(a, length);
  if (p == nullptr) return false;
  if (length > 0) std::memcpy(p, in, length);
  return true;
}

bool far_read_u16(FarAddr a, uint16_t* value) {
  uint8_t b[2];
  if (!far_read(a, b, 2)) return false;
  *value = load_u16le(b);
  return true;
}

bool far_write_u16(FarAddr a, uint16_t value) {
  uint8_t b[2];
  store_u16le(b, value);
  return far_write(a, b, 2);
}

bool far_read_string(FarAddr a, char* out, std::size_t size) {
  out[0] = '\0';
  const uint8_t* p = checked(a, 0);
  if (p == nullptr) return false;
  // The text may not run past the end of conventional memory.
  const std::size_t room = REGION_SIZE - far_linear(a);
  const void* nul = std::memchr(p, 0, room);
  if (nul == nullptr) return false;
  std::size_t len = static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - p);
  if (len > size - 1) len = size - 1;
  std::memcpy(out, p, len);
  out[len] = '\0';
  return true;
}

bool far_advance(FarAddr a, uint32_t n, FarAddr* out) {
  // Testing n first keeps REGION_SIZE - n from wrapping. From FFFF:0000, 15 bytes on is the last
  // byte and passes; 16 is refused.
  if (n >= REGION_SIZE || far_linear(a) >= REGION_SIZE - n) return false;
  *out = far_from_linear(far_linear(a) + n);
  return true;
}

FarAddr far_push(uint32_t length) {
  uint8_t* region = link_region();
  // Frames start on a paragraph, so their far addresses have offset 0.
  const uint32_t rounded = (length + 15) & ~uint32_t{15};
  // A length near the 32-bit limit wraps when rounded (FFFFFFF8h becomes 0), which rounded <
  // length catches. A length of 3 takes 16 bytes.
  if (region == nullptr || rounded < length || rounded > STACK_LIMIT - stack_top) return 0;
  const uint32_t at = stack_top;
  std::memset(region + at, 0, rounded);
  stack_top += rounded;
  return far_from_linear(at);
}

void far_pop(FarAddr a) {
  const uint32_t at = far_linear(a);
  // An address below the stack, such as the 0 of a failed push, or above its top changes nothing.
  if (at >= STACK_BASE && at <= stack_top) stack_top = at;
}
