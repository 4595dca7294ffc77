#include "cdweb/dos_lock.h"

std::mutex& dos_lock() {
  static std::mutex m;
  return m;
}
