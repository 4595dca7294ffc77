#include "platform/dos/dos_map.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The largest index file is 2 GiB (block offsets are 32-bit) plus one block.
constexpr std::size_t RESERVE = (std::size_t{1} << 31) + (std::size_t{1} << 20);
// The mapping grows in steps of this many bytes (a multiple of any page size).
constexpr std::size_t STEP = std::size_t{1} << 20;
// Up to this size the mapping lets go of its pages at every step.
constexpr std::size_t SMALL_VIEW = 4 * STEP;

enum class ViewState : unsigned char { Untried, Mapped, Off };

struct View {
  ViewState state = ViewState::Untried;
  bool writable = false;
  unsigned char* base = nullptr;  // start of the reservation
  std::size_t mapped = 0;         // bytes of the file mapped from base
  std::size_t known = 0;          // the file's length as last seen
  std::size_t let_go_at = 0;      // `mapped` when its pages were last let go
};

View* g_views = nullptr;  // by handle
int g_view_count = 0;
bool g_disabled = false;
bool g_environment_read = false;
std::vector<DosTransfer>* g_log = nullptr;

// ---- the copy that survives a shortened file ----

// Set only while a copy touches the mapping. The signal fences keep the
// compiler from moving the copy out from between the two stores, which it
// could otherwise do: nothing in the copy reads the pointer.
thread_local sigjmp_buf* volatile t_copy_guard = nullptr;
struct sigaction g_previous_bus;
bool g_handler_installed = false;

void on_bus_error(int, siginfo_t*, void*) {
  if (t_copy_guard != nullptr) siglongjmp(*t_copy_guard, 1);
  // Not a fault of a guarded copy: the faulting instruction runs again under
  // the disposition that was in place before.
  sigaction(SIGBUS, &g_previous_bus, nullptr);
}

bool install_handler() {
  if (g_handler_installed) return true;
  struct sigaction sa {};
  sa.sa_sigaction = on_bus_error;
  // No mask is restored by the jump out of the handler, so SIGBUS must not
  // stay blocked while it runs.
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  if (sigaction(SIGBUS, &sa, &g_previous_bus) != 0) return false;
  g_handler_installed = true;
  return true;
}

// Copies n bytes; false when a page of the mapping no longer has a file page
// behind it.
bool guarded_copy(void* dst, const void* src, std::size_t n) {
  sigjmp_buf env;
  if (sigsetjmp(env, 0) != 0) {
    t_copy_guard = nullptr;
    return false;
  }
  t_copy_guard = &env;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(dst, src, n);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  t_copy_guard = nullptr;
  return true;
}

// ---- views ----

void read_environment() {
  g_environment_read = true;
  const char* v = std::getenv("DOS_MAP");
  if (v != nullptr && std::strcmp(v, "off") == 0) g_disabled = true;
}

void drop(View* v) {
  if (v->base != nullptr) ::munmap(v->base, RESERVE);
  *v = View{};
}

bool learn_length(int handle, View* v) {
  struct stat st {};
  if (::fstat(handle, &st) != 0 || st.st_size < 0) return false;
  v->known = static_cast<std::size_t>(st.st_size);
  return true;
}

// Maps the file over the reservation at least up to byte `end`.
bool map_up_to(int handle, View* v, std::size_t end) {
  if (end <= v->mapped) return true;
  if (end > RESERVE) return false;
  std::size_t want = (end + STEP - 1) / STEP * STEP;
  if (want > RESERVE) want = RESERVE;
  // Pages of the mapping count in the process's resident set although they
  // are the file's page cache. The pages touched so far are let go (their
  // changes stay in the page cache; a later touch maps them again) each time
  // the mapping grows by a step while it is small, and each time it has
  // doubled once it is larger: a program filling an index of a few MiB keeps
  // about a step of it resident, and one working all over a large file maps
  // its pages again only a few times.
  if (v->mapped != 0 && (want <= SMALL_VIEW || want >= 2 * v->let_go_at)) {
    ::madvise(v->base, v->mapped, MADV_DONTNEED);
    v->let_go_at = want;
  }
  const int prot = v->writable ? PROT_READ | PROT_WRITE : PROT_READ;
  void* at = ::mmap(v->base + v->mapped, want - v->mapped, prot, MAP_SHARED | MAP_FIXED, handle,
                    static_cast<off_t>(v->mapped));
  if (at == MAP_FAILED) return false;
  v->mapped = want;
  return true;
}

// Sets a view up on the handle's first positioned call; Off when the file
// cannot be mapped.
void try_view(int handle, View* v) {
  v->state = ViewState::Off;
  struct stat st {};
  if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) return;
  const int mode = ::fcntl(handle, F_GETFL);
  if (mode < 0 || (mode & O_ACCMODE) == O_WRONLY) return;
  if (!install_handler()) return;
  void* base = ::mmap(nullptr, RESERVE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return;
  v->base = static_cast<unsigned char*>(base);
  v->writable = (mode & O_ACCMODE) == O_RDWR;
  v->known = static_cast<std::size_t>(st.st_size);
  v->mapped = 0;
  if (!map_up_to(handle, v, v->known)) {
    drop(v);
    v->state = ViewState::Off;
    return;
  }
  v->state = ViewState::Mapped;
}

// The handle's view, set up when this is its first call; null when its
// transfers go through the file.
View* view_of(int handle) {
  if (!g_environment_read) read_environment();
  if (g_disabled || handle < 0) return nullptr;
  if (handle >= g_view_count) {
    int count = g_view_count == 0 ? 64 : g_view_count;
    while (count <= handle) count *= 2;
    auto* grown = static_cast<View*>(std::realloc(g_views, sizeof(View) * static_cast<std::size_t>(count)));
    if (grown == nullptr) return nullptr;
    for (int i = g_view_count; i < count; ++i) new (&grown[i]) View{};
    g_views = grown;
    g_view_count = count;
  }
  View* v = &g_views[handle];
  if (v->state == ViewState::Untried) try_view(handle, v);
  return v->state == ViewState::Mapped ? v : nullptr;
}

void record(char op, int handle, long pos, std::size_t n) {
  if (g_log != nullptr) g_log->push_back(DosTransfer{op, handle, pos, n});
}

}  // namespace

bool dos_map_read(int handle, long pos, void* buf, std::size_t n, long* result) {
  record('r', handle, pos, n);
  View* v = view_of(handle);
  if (v == nullptr) return false;
  const std::size_t end = static_cast<std::size_t>(pos) + n;
  // Beyond the length last seen the file may have grown through another
  // handle; if it has not, the read is short and the file says how short.
  if (end > v->known && (!learn_length(handle, v) || end > v->known)) return false;
  if (!map_up_to(handle, v, end)) return false;
  if (!guarded_copy(buf, v->base + pos, n)) {
    // Shortened by another holder: the file has the last word.
    learn_length(handle, v);
    return false;
  }
  *result = static_cast<long>(n);
  return true;
}

bool dos_map_write(int handle, long pos, const void* buf, std::size_t n, long* result) {
  record('w', handle, pos, n);
  View* v = view_of(handle);
  if (v == nullptr || !v->writable) return false;
  const std::size_t end = static_cast<std::size_t>(pos) + n;
  if (end > v->known || !map_up_to(handle, v, end)) return false;
  if (!guarded_copy(v->base + pos, buf, n)) {
    learn_length(handle, v);
    return false;
  }
  *result = static_cast<long>(n);
  return true;
}

void dos_map_wrote(int handle, long pos, std::size_t n) {
  if (handle < 0 || handle >= g_view_count) return;
  View* v = &g_views[handle];
  const std::size_t end = static_cast<std::size_t>(pos) + n;
  if (v->state == ViewState::Mapped && end > v->known) v->known = end;
}

void dos_map_forget(int handle) {
  if (handle >= 0 && handle < g_view_count) drop(&g_views[handle]);
}

void dos_map_disable() {
  g_environment_read = true;
  g_disabled = true;
  for (int i = 0; i < g_view_count; ++i) drop(&g_views[i]);
}

bool dos_map_active(int handle) {
  return !g_disabled && handle >= 0 && handle < g_view_count &&
         g_views[handle].state == ViewState::Mapped;
}

void dos_transfer_log(std::vector<DosTransfer>* log) { g_log = log; }
