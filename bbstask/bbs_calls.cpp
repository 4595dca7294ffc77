/*
 * Turns typed calls into register sets for the BBS's interrupts. A wrapper starts from fn, which
 * puts the function number in AH, adds its arguments in the registers that the function expects,
 * and passes the set to call, which raises the interrupt and keeps only AX. The small helpers each
 * stand for one register pattern shared by several functions. The installation check stands apart,
 * as it uses the DOS interrupt and reads BX as well.
 */
#include "bbstask/bbs_calls.h"

namespace {

constexpr uint16_t INT_DOS = 0x21;
constexpr uint16_t INT_BBS = 0x62;
constexpr uint16_t BBS_SIGNATURE = 0x1956;
constexpr uint16_t RECEIVE_AGAIN = 0xFFFE;

Regs fn(uint8_t number) {
  Regs r{};
  // Function 0Bh gives AX = 0B00h; AL and the registers a wrapper does not set go out as 0.
  r.ax = static_cast<uint16_t>(number << 8);
  return r;
}

// Takes the registers by value, so the caller's set is unchanged and can be sent again. Without a
// BBS the result is just the AX that was sent, such as 0A00h for function 0Ah.
uint16_t call(Regs r) {
  link_interrupt(INT_BBS, &r);
  return r.ax;
}

Regs with_es_bx(uint8_t number, FarAddr a) {
  Regs r = fn(number);
  r.es = far_segment(a);
  r.bx = far_offset(a);
  return r;
}

Regs with_ds_si(uint8_t number, FarAddr a) {
  Regs r = fn(number);
  r.ds = far_segment(a);
  r.si = far_offset(a);
  return r;
}

uint16_t dx_call(uint8_t number, uint16_t dx) {
  Regs r = fn(number);
  r.dx = dx;
  return call(r);
}

uint16_t bx_call(uint8_t number, uint16_t bx) {
  Regs r = fn(number);
  r.bx = bx;
  return call(r);
}

uint16_t es_bx_cx_dx_call(uint8_t number, FarAddr a, uint16_t cx, uint16_t dx) {
  Regs r = with_es_bx(number, a);
  r.cx = cx;
  r.dx = dx;
  return call(r);
}

// DX holds the offset of the address here, unlike in the ES:BX pattern, where it carries a plain
// argument.
uint16_t bx_ds_dx_cx_call(uint8_t number, uint16_t bx, FarAddr a, uint16_t cx) {
  Regs r = fn(number);
  r.bx = bx;
  r.ds = far_segment(a);
  r.dx = far_offset(a);
  r.cx = cx;
  return call(r);
}

}  // namespace

uint16_t bbs_installed() {
  // AL is left as it happens to be; without a BBS the registers come back
  // as they went, and AX = 8000h is not the signature.
  Regs r{};
  r.ax = 0x8000;
  link_interrupt(INT_DOS, &r);
  return r.ax == BBS_SIGNATURE ? r.bx : 0;
}

void bbs_yield() { call(fn(0x01)); }
uint16_t bbs_fn02(uint16_t dx) { return dx_call(0x02, dx); }
uint16_t bbs_fn03(uint16_t dx) { return dx_call(0x03, dx); }
uint16_t bbs_fn04(uint16_t dx) { return dx_call(0x04, dx); }
void bbs_pause(uint16_t units) { bx_call(0x05, units); }
void bbs_fn06() { call(fn(0x06)); }

uint16_t bbs_fn07(FarAddr es_bx, uint16_t cx) {
  Regs r = with_es_bx(0x07, es_bx);
  r.cx = cx;
  return call(r);
}

void bbs_fn08(uint16_t bx) { bx_call(0x08, bx); }
void bbs_fn09(uint16_t bx) { bx_call(0x09, bx); }
uint16_t bbs_poll(uint16_t mailbox) { return dx_call(0x0A, mailbox); }

uint16_t bbs_send(uint16_t mailbox, FarAddr message, uint16_t length) {
  Regs r = with_ds_si(0x0B, message);
  r.dx = mailbox;
  r.cx = length;
  return call(r);
}

uint16_t bbs_receive(uint16_t mailbox, FarAddr buffer, uint16_t size) {
  Regs r = with_ds_si(0x0C, buffer);
  r.dx = mailbox;
  r.cx = size;
  uint16_t ax;
  // Each repeat sends the same registers, because call works on a copy. There is no pause or limit
  // between attempts; any answer other than FFFEh ends the loop.
  do {
    ax = call(r);
  } while (ax == RECEIVE_AGAIN);
  return ax;
}

void bbs_fn0d() { call(fn(0x0D)); }
void bbs_fn0e() { call(fn(0x0E)); }
uint16_t bbs_fn0f(FarAddr es_bx, uint16_t cx, uint16_t dx) { return es_bx_cx_dx_call(0x0F, es_bx, cx, dx); }
void bbs_fn10() { call(fn(0x10)); }
// The result comes back in AX; the variable's address only travels along in ES:BX.
uint16_t bbs_task_handle(FarAddr variable) { return call(with_es_bx(0x11, variable)); }
uint16_t bbs_second_startup(FarAddr variable) { return call(with_es_bx(0x12, variable)); }
uint16_t bbs_fn13() { return call(fn(0x13)); }
uint16_t bbs_fn14(uint16_t bx, FarAddr ds_dx, uint16_t cx) { return bx_ds_dx_cx_call(0x14, bx, ds_dx, cx); }
uint16_t bbs_fn15(uint16_t bx, FarAddr ds_dx, uint16_t cx) { return bx_ds_dx_cx_call(0x15, bx, ds_dx, cx); }
uint16_t bbs_fn16(FarAddr es_bx, uint16_t cx, uint16_t dx) { return es_bx_cx_dx_call(0x16, es_bx, cx, dx); }
uint16_t bbs_fn17(FarAddr es_bx, uint16_t cx, uint16_t dx) { return es_bx_cx_dx_call(0x17, es_bx, cx, dx); }
uint16_t bbs_fn18(uint16_t bx) { return bx_call(0x18, bx); }
