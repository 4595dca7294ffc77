#include "volscribe/staged_catalogue.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "catalog/catalogue_paths.h"
#include "catalog/catalogue_switch.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/dos_stat.h"
#include "platform/dos/dos_stream.h"
#include "volscribe/process_cd.h"

namespace {

// What the signal handler removes: host paths, copied in before the guard
// is raised, so that the handler only reads fixed buffers and calls unlink.
constexpr std::size_t PATH_MAX = 4096;
char g_guarded[2][PATH_MAX];
volatile sig_atomic_t g_guard_up = 0;
constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_work_files(int sig) {
  if (g_guard_up) {
    ::unlink(g_guarded[0]);
    ::unlink(g_guarded[1]);
    static const char note[] = "volscribe: interrupted; the catalogue in use is as it was\n";
    const ssize_t ignored = ::write(2, note, sizeof note - 1);
    (void)ignored;
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void lower_guard() { g_guard_up = 0; }

bool host_copy(const std::string& dos_path, char* out) {
  std::string host;
  if (!dos_host_path(dos_path.c_str(), &host) || host.size() >= PATH_MAX) return false;
  std::memcpy(out, host.c_str(), host.size() + 1);
  return true;
}

void hold_signals(sigset_t* previous) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : SIGNALS) sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, previous);
}

Install fail(InstallFailure* failure, Install result, const std::string& path, int error) {
  failure->path = path;
  failure->error = error;
  return result;
}

// A name in use that is something other than a file (a directory) would
// refuse the rename; found before anything is moved.
bool blocked_target(const std::string& path) {
  DosStat st{};
  return dos_stat(path.c_str(), &st) && !st.is_regular;
}

// A refused open of a file we may read was a sharing violation; of one we
// may not, a matter of permissions that no waiting mends.
bool readable(const std::string& dos_path) {
  std::string host;
  return dos_host_path(dos_path.c_str(), &host) && ::access(host.c_str(), R_OK) == 0;
}

// Opens the .dat in use so that no mailer pass can open it for update while
// the names change: a pass holds it with writers denied, so this open also
// tells that a pass is running, and then waits for its end. Null when there
// is no .dat in use (or it cannot be held for another reason: the rename
// goes ahead, as it did before this lock existed).
DosStream* keep_mailer_out(const std::string& dat_path) {
  bool said = false;
  for (;;) {
    DosStream* held = dos_fopen(dat_path.c_str(), "rb", DosShare::DenyWrite);
    if (held != nullptr || errno != EACCES || !readable(dat_path)) return held;
    if (!said) {
      begin_stderr_line();
      std::fprintf(stderr,
                   "volscribe: %s is held by a mailer pass; waiting for it to end "
                   "(Ctrl-C keeps the catalogue in use)\n",
                   dat_path.c_str());
      said = true;
    }
    ::sleep(1);
  }
}

}  // namespace

StagedCatalogue stage_catalogue(const CdromConfig& cfg, const char* base_name) {
  StagedCatalogue st;
  st.cfg = &cfg;
  st.base_name = base_name;
  st.dat_path = description_path(cfg, base_name);
  st.idx_path = index_path(cfg, base_name);
  st.dat_work = st.dat_path + ".new";
  st.idx_work = st.idx_path + ".new";
  return st;
}

void discard_staged(const StagedCatalogue& st) {
  dos_delete(st.dat_work.c_str());
  dos_delete(st.idx_work.c_str());
  lower_guard();
}

void guard_staged(const StagedCatalogue& st) {
  static bool installed = false;
  lower_guard();
  if (!host_copy(st.dat_work, g_guarded[0]) || !host_copy(st.idx_work, g_guarded[1])) return;
  if (!installed) {
    struct sigaction sa {};
    sa.sa_handler = remove_work_files;
    sigemptyset(&sa.sa_mask);
    for (int sig : SIGNALS) sigaddset(&sa.sa_mask, sig);
    for (int sig : SIGNALS) {
      struct sigaction old {};
      // A signal the caller ignored (nohup) stays ignored.
      if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      sigaction(sig, &sa, nullptr);
    }
    installed = true;
  }
  g_guard_up = 1;
}

Install install_staged(const StagedCatalogue& st, InstallFailure* failure) {
  DosStream* work = dos_fopen(st.dat_work.c_str(), "rb");
  if (work == nullptr || dos_fcommit(work) != 0) {
    const int error = errno;
    if (work != nullptr) dos_fclose(work);
    discard_staged(st);
    return fail(failure, Install::KeptOld, st.dat_path, error);
  }
  dos_fclose(work);
  for (const std::string* target : {&st.idx_path, &st.dat_path}) {
    if (blocked_target(*target)) {
      discard_staged(st);
      return fail(failure, Install::KeptOld, *target, EISDIR);
    }
  }

  DosStream* held = keep_mailer_out(st.dat_path);
  sigset_t previous;
  hold_signals(&previous);
  Install result = Install::Done;
  if (begin_switch(*st.cfg, st.base_name.c_str()) != 0) {
    result = fail(failure, Install::KeptOld, switch_marker_path(*st.cfg, st.base_name.c_str()), errno);
    discard_staged(st);
    end_switch(*st.cfg, st.base_name.c_str());
  } else if (dos_rename(st.idx_work.c_str(), st.idx_path.c_str()) != 0) {
    result = fail(failure, Install::KeptOld, st.idx_path, errno);
    discard_staged(st);
    end_switch(*st.cfg, st.base_name.c_str());
  } else if (dos_rename(st.dat_work.c_str(), st.dat_path.c_str()) != 0) {
    result = fail(failure, Install::IndexRemoved, st.dat_path, errno);
    dos_delete(st.idx_path.c_str());
    discard_staged(st);
    end_switch(*st.cfg, st.base_name.c_str());
  }
  lower_guard();
  if (result == Install::Done && (dos_commit_directory(st.dat_path.c_str()) != 0 ||
                                  end_switch(*st.cfg, st.base_name.c_str()) != 0)) {
    result = fail(failure, Install::NotCommitted, st.dat_path, errno);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (held != nullptr) dos_fclose(held);
  return result;
}
