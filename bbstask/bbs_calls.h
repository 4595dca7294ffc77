// The Vantrel BBS's interrupts, one procedure per function.
//
// Each wrapper loads the registers from its arguments, raises interrupt 62h
// with the function number in AH and, where the function returns one, hands
// back AX. Addresses are far addresses into conventional memory (see
// bbslink/vantrel_link.h); the BBS reads and writes there while the
// call is outstanding.
//
// The functions with a known role are named for it; the others, which the
// BBS offers but the system does not use, carry their number.
#pragma once

#include <cstdint>

#include "bbslink/vantrel_link.h"

// Installation check, interrupt 21h with AH = 80h: BX of the answer when AX
// came back as 1956h, else 0.
uint16_t bbs_installed();

void bbs_yield();                                                     // 01h
uint16_t bbs_fn02(uint16_t dx);                                       // 02h
uint16_t bbs_fn03(uint16_t dx);                                       // 03h
uint16_t bbs_fn04(uint16_t dx);                                       // 04h
void bbs_pause(uint16_t units);                                       // 05h, BX
void bbs_fn06();                                                      // 06h
uint16_t bbs_fn07(FarAddr es_bx, uint16_t cx);                        // 07h
void bbs_fn08(uint16_t bx);                                           // 08h
void bbs_fn09(uint16_t bx);                                           // 09h
// Non-zero when a message waits in the mailbox.
uint16_t bbs_poll(uint16_t mailbox);                                  // 0Ah
// The BBS takes the message over before the call returns.
uint16_t bbs_send(uint16_t mailbox, FarAddr message, uint16_t length);  // 0Bh
// The next message of the mailbox, at most `size` bytes, lands in the
// buffer. An answer of FFFEh asks for the call again, which is done at once.
uint16_t bbs_receive(uint16_t mailbox, FarAddr buffer, uint16_t size);  // 0Ch
void bbs_fn0d();                                                      // 0Dh
void bbs_fn0e();                                                      // 0Eh
uint16_t bbs_fn0f(FarAddr es_bx, uint16_t cx, uint16_t dx);           // 0Fh
void bbs_fn10();                                                      // 10h
// The task handle, quoted in every service request; the BBS may store
// something in the 4-byte variable.
uint16_t bbs_task_handle(FarAddr variable);                           // 11h
uint16_t bbs_second_startup(FarAddr variable);                        // 12h
uint16_t bbs_fn13();                                                  // 13h
uint16_t bbs_fn14(uint16_t bx, FarAddr ds_dx, uint16_t cx);           // 14h
uint16_t bbs_fn15(uint16_t bx, FarAddr ds_dx, uint16_t cx);           // 15h
uint16_t bbs_fn16(FarAddr es_bx, uint16_t cx, uint16_t dx);           // 16h
uint16_t bbs_fn17(FarAddr es_bx, uint16_t cx, uint16_t dx);           // 17h
uint16_t bbs_fn18(uint16_t bx);                                       // 18h
