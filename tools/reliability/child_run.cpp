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
#include <fstream>
#include <sstream>

namespace {

std::string slurp_fd(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

int scratch_fd() {
  char name[] = "/tmp/child-run-XXXXXX";
  const int fd = mkstemp(name);
  if (fd >= 0) unlink(name);
  return fd;
}

// In the child: directory, descriptors, environment, then the program.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const std::string& dir,
                             const std::vector<std::string>& env, int in_fd, int out_fd, int err_fd) {
  if (chdir(dir.c_str()) != 0) _exit(126);
  if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(126);
  unsetenv("DOS_FAULT");
  for (const std::string& e : env) {
    const std::size_t eq = e.find('=');
    setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

int decode_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

ChildRun run_child(const std::vector<std::string>& argv, const std::string& dir, const std::string& input,
                   const std::vector<std::string>& env, long kill_after_us) {
  const int in_fd = scratch_fd(), out_fd = scratch_fd(), err_fd = scratch_fd();
  ChildRun run{-1, false, "", ""};
  if (in_fd < 0 || out_fd < 0 || err_fd < 0 ||
      write(in_fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    run.err = "child_run: scratch files: " + std::string(std::strerror(errno));
    return run;
  }
  lseek(in_fd, 0, SEEK_SET);
  const pid_t pid = fork();
  if (pid == 0) exec_child(argv, dir, env, in_fd, out_fd, err_fd);
  if (pid > 0) {
    int raw = 0;
    if (kill_after_us >= 0) {
      const timespec delay{kill_after_us / 1000000, (kill_after_us % 1000000) * 1000};
      nanosleep(&delay, nullptr);
      if (waitpid(pid, &raw, WNOHANG) == pid) {
        run.status = decode_status(raw);
      } else {
        kill(pid, SIGKILL);
        waitpid(pid, &raw, 0);
        run.status = decode_status(raw);
        run.killed = WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL;
      }
    } else {
      waitpid(pid, &raw, 0);
      run.status = decode_status(raw);
    }
    run.out = slurp_fd(out_fd);
    run.err = slurp_fd(err_fd);
  }
  close(in_fd);
  close(out_fd);
  close(err_fd);
  return run;
}

int start_child(const std::vector<std::string>& argv, const std::string& dir,
                const std::vector<std::string>& env) {
  const int null_fd = open("/dev/null", O_RDWR);
  const pid_t pid = fork();
  if (pid == 0) exec_child(argv, dir, env, null_fd, null_fd, null_fd);
  close(null_fd);
  return pid;
}

int wait_child(int pid) {
  int raw = 0;
  if (waitpid(pid, &raw, 0) != pid) return -1;
  return decode_status(raw);
}
