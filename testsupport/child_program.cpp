#include "testsupport/child_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

// Without an equals sign find gives npos, and the whole item is the name.
std::string name_of(const std::string& item) { return item.substr(0, item.find('=')); }

// Everything the child needs, made before the fork: between fork and exec
// the child of a process with several threads may only make plain system
// calls.
struct ExecPlan {
  std::vector<std::string> args, env;
  std::vector<char*> argv, envp;
  std::string dir;
  long file_size_limit = -1;

  ExecPlan(const std::vector<std::string>& a, const std::string& d, const std::vector<std::string>& changes)
      : args(a), dir(d) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string item = *e;
      const std::string name = name_of(item);
      // Drops only the inherited DOS_FAULT; one given in changes is still added below.
      bool changed = name == "DOS_FAULT";
      for (const std::string& c : changes)
        changed = changed || (c[0] == '-' ? c.substr(1) : name_of(c)) == name;
      if (!changed) env.push_back(item);
    }
    for (const std::string& c : changes)
      if (c[0] != '-') env.push_back(c);
    // Pointers are taken only now that the vectors are complete, as growth could move the strings.
    for (std::string& x : args) argv.push_back(x.data());
    argv.push_back(nullptr);
    for (std::string& x : env) envp.push_back(x.data());
    envp.push_back(nullptr);
  }
};

[[noreturn]] void exec_child(const ExecPlan& plan, int in_fd, int out_fd, int err_fd) {
  if (chdir(plan.dir.c_str()) != 0) _exit(126);
  if (plan.file_size_limit >= 0) {
    const rlimit limit{static_cast<rlim_t>(plan.file_size_limit), static_cast<rlim_t>(plan.file_size_limit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(126);
  // The program gets its three streams and no other descriptor of ours.
  for (int fd : {in_fd, out_fd, err_fd})
    if (fd > 2) close(fd);
  execve(plan.argv[0], plan.argv.data(), plan.envp.data());
  _exit(127);
}

int decode_status(int raw) {
  // Exit 3 gives 3; an end by SIGKILL, signal 9, gives 137.
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// A file of its own: unnamed, or at path when one is given. Every
// descriptor of the runner is closed on exec: a child started by one thread
// must not inherit another child's files, or what it holds open (which the
// soak counts) would depend on what else the test is doing.
int scratch_fd(const std::string& path) {
  if (!path.empty()) return open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  char name[] = "/tmp/child-program-XXXXXX";
  const int fd = mkostemp(name, O_CLOEXEC);
  // The file lives on without a name until its last descriptor is closed, so nothing is left to
  // clean up.
  if (fd >= 0) unlink(name);
  return fd;
}

std::string slurp_fd(int fd) {
  std::string text;
  // The child wrote through the same open file and so moved the shared offset; without the rewind
  // the read would start behind its output.
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

bool fill_input(int fd, const std::string& input) {
  std::size_t done = 0;
  while (done < input.size()) {
    const ssize_t n = write(fd, input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  // The child shares this offset too and would otherwise find its input already at the end.
  return lseek(fd, 0, SEEK_SET) == 0;
}

int reap(pid_t pid) {
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return raw;
}

}  // namespace

std::vector<std::string> program_argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

ProgramRun run_program(const std::vector<std::string>& argv, const std::string& dir, const std::string& input,
                       const std::vector<std::string>& env, const RunOptions& options) {
  const std::string out_path = options.output_in_dir ? dir + "/.stdout" : "";
  const std::string err_path = options.output_in_dir ? dir + "/.stderr" : "";
  const int in_fd = scratch_fd(""), out_fd = scratch_fd(out_path), err_fd = scratch_fd(err_path);
  ProgramRun run;
  if (in_fd < 0 || out_fd < 0 || err_fd < 0 || !fill_input(in_fd, input)) {
    run.err = std::string("run_program: scratch files: ").append(std::strerror(errno));
  } else {
    ExecPlan plan(argv, dir, env);
    plan.file_size_limit = options.file_size_limit;
    const pid_t pid = fork();
    if (pid == 0) exec_child(plan, in_fd, out_fd, err_fd);
    if (pid > 0) {
      int raw = 0;
      if (options.kill_after_us >= 0) {
        const timespec delay{options.kill_after_us / 1000000, (options.kill_after_us % 1000000) * 1000};
        nanosleep(&delay, nullptr);
        if (waitpid(pid, &raw, WNOHANG) != pid) {
          kill(pid, SIGKILL);
          raw = reap(pid);
          run.killed = WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL;
        }
      } else {
        raw = reap(pid);
      }
      run.status = decode_status(raw);
      run.out = slurp_fd(out_fd);
      run.err = slurp_fd(err_fd);
    }
  }
  for (int fd : {in_fd, out_fd, err_fd})
    if (fd >= 0) close(fd);
  if (options.output_in_dir) {
    unlink(out_path.c_str());
    unlink(err_path.c_str());
  }
  return run;
}

Child start_program(const std::vector<std::string>& argv, const std::string& dir,
                    const std::vector<std::string>& env) {
  // Applies to the whole process: send_input then gets an error from write instead of the signal
  // ending the test.
  signal(SIGPIPE, SIG_IGN);  // a child that ends before reading its input
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) std::abort();
  const ExecPlan plan(argv, dir, env);
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    // Set here and again in the parent, since either may run first; both the exec and a quick
    // kill_program then find the group in place.
    setpgid(0, 0);
    for (int fd : {in[1], out[0], err[0]}) close(fd);
    exec_child(plan, in[0], out[1], err[1]);
  }
  setpgid(c.pid, c.pid);
  // The runner must drop its copies of the child's ends: while it held a write end, the outputs
  // would never reach their end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  c.in = in[1];
  c.out_fd = out[0];
  c.err_fd = err[0];
  return c;
}

void send_input(Child& c, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(c.in, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // The child no longer reads, so the rest of the text is dropped without a report.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void close_input(Child& c) {
  if (c.in >= 0) close(c.in);
  // Marks the input as closed, so that finish_program can call this again without closing a
  // descriptor since reused.
  c.in = -1;
}

bool wait_for_output(Child& c, const std::string& needle, int timeout_ms) {
  // Searches all that was collected so far, so text from an earlier read counts and a needle split
  // between two reads is found.
  while (c.out.find(needle) == std::string::npos) {
    pollfd fd = {c.out_fd, POLLIN, 0};
    const int r = poll(&fd, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[4096];
    const ssize_t n = read(c.out_fd, buf, sizeof buf);
    if (n <= 0) return false;
    c.out.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

void finish_program(Child& c) {
  // Gives a child that reads to the end of its input the chance to finish.
  close_input(c);
  // Both pipes are watched together: reading one to its end first could leave the child blocked on
  // the other when it is full.
  pollfd fds[2] = {{c.out_fd, POLLIN, 0}, {c.err_fd, POLLIN, 0}};
  int open_pipes = 2;
  while (open_pipes > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up without data also sets revents; the read then returns 0 and the pipe is closed
      // below.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? c.out : c.err).append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the finished pipe no longer wakes the loop.
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  c.out_fd = c.err_fd = -1;
  // Reaped after the draining, because a child blocked on a full pipe would not end.
  c.status = decode_status(reap(c.pid));
}

// The negative pid addresses the group. The child still has to be reaped by finish_program.
void kill_program(Child& c) { kill(-c.pid, SIGKILL); }

pid_t start_quiet(const std::vector<std::string>& argv, const std::string& dir, const std::string& input,
                  const std::vector<std::string>& env) {
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  const int in_fd = scratch_fd("");
  pid_t pid = -1;
  if (null_fd >= 0 && in_fd >= 0 && fill_input(in_fd, input)) {
    const ExecPlan plan(argv, dir, env);
    pid = fork();
    if (pid == 0) exec_child(plan, in_fd, null_fd, null_fd);
  }
  // The child has its own copies since the fork, so the runner's can go while it runs.
  if (null_fd >= 0) close(null_fd);
  if (in_fd >= 0) close(in_fd);
  return pid;
}

int wait_program(pid_t pid) {
  const int raw = reap(pid);
  // A failed wait leaves no status to decode.
  return raw < 0 ? -1 : decode_status(raw);
}
