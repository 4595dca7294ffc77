// The link between a task and the stand-in Vantrel BBS kernel.
//
// On DOS a task and the kernel share one address space: the task passes the
// kernel segment:offset addresses of its records, and the kernel reads and
// writes them in place while the task waits in an interrupt. The stand-in
// keeps that model with two things the host sets up before it starts the task:
//
// - the region, 1 MiB standing for conventional memory, a shared memory file
//   mapped by both sides. Addresses are real-mode far addresses: linear =
//   segment * 16 + offset. The task's own records live in the task's block
//   (TASK_SEGMENT up to HOST_SEGMENT); the kernel's tables live above.
// - the channel, a sequenced-packet socket. An interrupt is one packet from
//   the task (the interrupt number and the registers) and one packet back
//   (the registers to return). The task runs only between answers, the host
//   only while a call is outstanding: the kernel's cooperative scheduling.
//
// The host names both descriptors in the task's environment as
// VANTREL_LINK=<channel fd>,<region fd>. A task started without it has no
// BBS: interrupt 21h function 80h then returns the registers unchanged.
//
// Every far address and length that either side is handed is checked with
// far_fits before anything is touched; a bad one is refused, never followed.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t REGION_SIZE = 0x100000;  // 1 MiB of conventional memory
constexpr uint16_t TASK_SEGMENT = 0x1000;   // the task's memory block starts here
constexpr uint16_t HOST_SEGMENT = 0x8000;   // the kernel's tables start here

constexpr const char* LINK_ENV = "VANTREL_LINK";

// The registers that an interrupt passes and returns.
struct Regs {
  uint16_t ax, bx, cx, dx, si, di, ds, es;
};

// Packets on the channel: a call is the interrupt number (u16) and the eight
// registers in the order of Regs, all little-endian; an answer is the eight
// registers alone.
constexpr std::size_t LINK_CALL_SIZE = 18;
constexpr std::size_t LINK_ANSWER_SIZE = 16;

void link_encode_call(uint16_t interrupt, const Regs& r, uint8_t out[LINK_CALL_SIZE]);
void link_decode_call(const uint8_t in[LINK_CALL_SIZE], uint16_t* interrupt, Regs* r);
void link_encode_answer(const Regs& r, uint8_t out[LINK_ANSWER_SIZE]);
void link_decode_answer(const uint8_t in[LINK_ANSWER_SIZE], Regs* r);

// Far addresses: offset in the low word, segment in the high word.
using FarAddr = uint32_t;

constexpr FarAddr far_make(uint16_t segment, uint16_t offset) {
  return (static_cast<uint32_t>(segment) << 16) | offset;
}
constexpr uint16_t far_segment(FarAddr a) { return static_cast<uint16_t>(a >> 16); }
constexpr uint16_t far_offset(FarAddr a) { return static_cast<uint16_t>(a & 0xFFFF); }
constexpr uint32_t far_linear(FarAddr a) {
  return static_cast<uint32_t>(far_segment(a)) * 16 + far_offset(a);
}
// The normalised far address (offset 0 to 15) of a linear address below 1 MiB.
constexpr FarAddr far_from_linear(uint32_t linear) {
  return far_make(static_cast<uint16_t>(linear >> 4), static_cast<uint16_t>(linear & 15));
}

// True when length bytes from address a lie wholly inside the region. A
// segment:offset pair can name up to 0x10FFEF; everything past 1 MiB is refused.
constexpr bool far_fits(FarAddr a, uint32_t length) {
  return length <= REGION_SIZE && far_linear(a) <= REGION_SIZE - length;
}

// ---- The task's side -------------------------------------------------------

// Attaches to the BBS named in the environment, once; later calls return the
// first answer. Returns false when there is none (no VANTREL_LINK, or
// descriptors that are not a channel and a 1 MiB region). After attaching, the
// descriptors are closed on exec, so programs the task starts do not inherit
// its node.
bool link_attach();

// The region as mapped by the task, or null when not attached.
uint8_t* link_region();

// Raises software interrupt `interrupt` with the registers in *r and stores
// the answer in *r. Without a BBS the registers come back unchanged. When the
// channel breaks (the BBS ended), writes "Vantrel BBS link lost." to standard
// error and ends the program with status 1.
void link_interrupt(uint16_t interrupt, Regs* r);

// For tests: a procedure called after every answered interrupt, with the
// interrupt number, the registers of the call and those of the answer (null
// to remove it).
using LinkObserver = void (*)(uint16_t interrupt, const Regs& call, const Regs& answer);
void link_observe(LinkObserver observer);
