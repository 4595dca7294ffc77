/*
 * Starts programs with fork and execve, their standard streams redirected to unlinked scratch
 * files or /dev/null, and follows processes through /proc. run_child does the whole cycle: it
 * fills the input, prepares the arguments and environment, forks, waits or kills, then reads the
 * output back. start_child stops after the fork and leaves the reaping to wait_child. Scratch
 * files rather than pipes mean that a child with much output never blocks on a parent that is only
 * waiting.
 */
#include "tools/reliability/child_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

std::string slurp_fd(int fd) {
  std::string text;
  // The child wrote through a duplicate of this descriptor, which shares its file offset, so the
  // offset stands after the output until it is moved back.
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

// Descriptors of the runner are closed on exec: a child started by one
// thread must not inherit another child's files, or its descriptor count
// would depend on what else the tests are doing.
int scratch_fd() {
  char name[] = "/tmp/child-run-XXXXXX";
  const int fd = mkostemp(name, O_CLOEXEC);
  // The name goes at once; the file itself lives until the last descriptor on it is closed, so
  // nothing is left behind even if the runner dies.
  if (fd >= 0) unlink(name);
  return fd;
}

// Everything the child needs, made before the fork: between fork and exec
// the child of a process with several threads may only make plain system
// calls.
struct ExecPlan {
  std::vector<std::string> args, env;
  std::vector<char*> argv, envp;
  std::string dir;

  ExecPlan(const std::vector<std::string>& a, const std::string& d, const std::vector<std::string>& extra)
      : args(a), dir(d) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string item = *e;
      const std::string name = item.substr(0, item.find('='));
      bool replaced = name == "DOS_FAULT";
      // An inherited item gives way to an extra one of the same name: with A=2 in extra, A=1 from
      // the runner is dropped and the child sees A once.
      for (const std::string& x : extra) replaced = replaced || x.substr(0, x.find('=')) == name;
      if (!replaced) env.push_back(item);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    // The pointers refer to the strings in args and env, so neither vector may change from here
    // on, and the plan must outlive the exec.
    for (std::string& x : args) argv.push_back(x.data());
    argv.push_back(nullptr);
    for (std::string& x : env) envp.push_back(x.data());
    envp.push_back(nullptr);
  }
};

[[noreturn]] void exec_child(const ExecPlan& plan, int in_fd, int out_fd, int err_fd) {
  if (chdir(plan.dir.c_str()) != 0) _exit(126);
  // dup2 leaves close-on-exec off on the new descriptor, so 0, 1 and 2 survive the exec while the
  // scratch descriptors close.
  if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(126);
  execve(plan.argv[0], plan.argv.data(), plan.envp.data());
  // Reached only when execve fails; _exit skips the exit handlers and stdio buffers copied from
  // the parent.
  _exit(127);
}

bool fill_input(int fd, const std::string& input) {
  if (write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) return false;
  // The child reads from the shared offset, so without this rewind it would see end of file at
  // once.
  return lseek(fd, 0, SEEK_SET) == 0;
}

int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  // A child ended by SIGKILL, signal 9, gives 137.
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

ChildRun run_child(const std::vector<std::string>& argv, const std::string& dir, const std::string& input,
                   const std::vector<std::string>& env, long kill_after_us) {
  const int in_fd = scratch_fd(), out_fd = scratch_fd(), err_fd = scratch_fd();
  ChildRun run{-1, false, "", ""};
  if (in_fd < 0 || out_fd < 0 || err_fd < 0 || !fill_input(in_fd, input)) {
    run.err = "child_run: scratch files: " + std::string(std::strerror(errno));
    return run;
  }
  const ExecPlan plan(argv, dir, env);
  const pid_t pid = fork();
  if (pid == 0) exec_child(plan, in_fd, out_fd, err_fd);
  if (pid > 0) {
    int raw = 0;
    if (kill_after_us >= 0) {
      // A delay of 2,500,000 us becomes 2 s and 500,000,000 ns; tv_nsec must stay below one
      // second.
      const timespec delay{kill_after_us / 1000000, (kill_after_us % 1000000) * 1000};
      nanosleep(&delay, nullptr);
      // A child that ended within the delay is reaped here with its own status, and killed stays
      // false.
      if (waitpid(pid, &raw, WNOHANG) == pid) {
        run.status = decode_status(raw);
      } else {
        kill(pid, SIGKILL);
        waitpid(pid, &raw, 0);
        run.status = decode_status(raw);
        // The child may still end by itself just before the signal, so the raw status decides, not
        // the fact that kill was called.
        run.killed = WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL;
      }
    } else {
      waitpid(pid, &raw, 0);
      run.status = decode_status(raw);
    }
    // Read only after the child has been reaped, so its own output is complete.
    run.out = slurp_fd(out_fd);
    run.err = slurp_fd(err_fd);
  }
  close(in_fd);
  close(out_fd);
  close(err_fd);
  return run;
}

int start_child(const std::vector<std::string>& argv, const std::string& dir, const std::string& input,
                const std::vector<std::string>& env) {
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  const int in_fd = scratch_fd();
  pid_t pid = -1;
  if (null_fd >= 0 && in_fd >= 0 && fill_input(in_fd, input)) {
    const ExecPlan plan(argv, dir, env);
    pid = fork();
    if (pid == 0) exec_child(plan, in_fd, null_fd, null_fd);
  }
  // The child holds its own copies after the fork, so closing these does not disturb it.
  if (null_fd >= 0) close(null_fd);
  if (in_fd >= 0) close(in_fd);
  return pid;
}

int wait_child(int pid) {
  int raw = 0;
  if (waitpid(pid, &raw, 0) != pid) return -1;
  return decode_status(raw);
}

std::string read_proc_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return out;
}

int child_of(int pid, int wait_ms) {
  const std::string children = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  // Polls about once a millisecond, because the child may not have been forked yet; the first pid
  // listed is taken.
  for (int waited = 0; waited < wait_ms; ++waited) {
    std::istringstream in(read_proc_file(children));
    int child = -1;
    if (in >> child) return child;
    usleep(1000);
  }
  return -1;
}

bool wait_gone(int pid, int wait_ms) {
  for (int waited = 0; waited < wait_ms; ++waited) {
    const std::string stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    // The state follows the command name, which ends at the last ')'.
    const std::size_t close = stat.rfind(')');
    // A command name may itself contain ')', as in "12 (a) b) Z 1", hence the search from the end;
    // the state is two characters further on. A zombie keeps its /proc entry until it is reaped,
    // so Z has to count as ended too.
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X')
      return true;
    usleep(1000);
  }
  return false;
}
