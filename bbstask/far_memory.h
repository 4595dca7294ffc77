// The task's side of conventional memory: checked access to the region and
// the task's own memory block.
//
// The task's block (TASK_SEGMENT up to HOST_SEGMENT) holds the library's
// fixed records at its start and, above them, a stack of frames for records
// that live only while the BBS works on them (a service request's completion
// word, a mail record and its key). Every access checks address and length
// against the region and refuses, returning false, what does not fit or when
// no BBS is attached.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bbslink/vantrel_link.h"

bool far_read(FarAddr a, void* out, uint32_t length);
bool far_write(FarAddr a, const void* in, uint32_t length);
bool far_read_u16(FarAddr a, uint16_t* value);
bool far_write_u16(FarAddr a, uint16_t value);

// Copies the NUL-terminated text at a into out (size bytes, size >= 1), cut
// to size - 1 characters. False, with out empty, when the address lies
// outside the region or the text runs past its end without a NUL.
bool far_read_string(FarAddr a, char* out, std::size_t size);

// The normalised address n bytes past a, in *out; false when it lies past
// the end of conventional memory.
bool far_advance(FarAddr a, uint32_t n, FarAddr* out);

// Fixed places of the library's records in the task's block.
constexpr FarAddr TASK_MESSAGE_ADDR = far_make(TASK_SEGMENT, 0x0000);   // 1300 bytes
constexpr FarAddr TASK_STARTUP_ADDR = far_make(TASK_SEGMENT, 0x0520);   // 22 bytes
constexpr FarAddr TASK_SERVICE_ADDR = far_make(TASK_SEGMENT, 0x0540);   // 20 bytes
constexpr FarAddr TASK_HANDLE_VAR_ADDR = far_make(TASK_SEGMENT, 0x0560);  // 4 bytes

// Frames: far_push reserves length bytes, zeroed, on top of the stack and
// returns their address, or 0 when the block is full or no BBS is attached;
// far_pop(a) releases the frame at a and everything pushed after it.
FarAddr far_push(uint32_t length);
void far_pop(FarAddr a);
