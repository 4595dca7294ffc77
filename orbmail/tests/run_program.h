// Running the system's programs from a test: a child process in its own
// process group, with a working directory, extra environment, and a pipe on
// its standard input; its standard output and error are collected.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

struct Child {
  pid_t pid = -1;
  int in = -1;   // the child's standard input
  int out = -1;  // its standard output
  int err = -1;  // its standard error
  std::string stdout_text;
  std::string stderr_text;
  int status = -1;  // exit status; 128 + signal when killed
};

// Starts argv[0] with the arguments. env holds NAME=VALUE pairs added to the
// test's own environment.
inline Child start_program(const std::vector<std::string>& argv, const std::string& dir,
                           const std::vector<std::string>& env = {}) {
  ::signal(SIGPIPE, SIG_IGN);  // a child that ends before reading its input
  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) std::abort();
  Child c;
  c.pid = ::fork();
  if (c.pid == 0) {
    ::setpgid(0, 0);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::setpgid(c.pid, c.pid);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  c.in = in[1];
  c.out = out[0];
  c.err = err[0];
  return c;
}

inline void send_input(Child& c, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(c.in, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

inline void close_input(Child& c) {
  if (c.in >= 0) ::close(c.in);
  c.in = -1;
}

// Collects the child's standard output until it holds needle; false when
// that has not happened within timeout_ms or the output ended.
inline bool wait_for_output(Child& c, const std::string& needle, int timeout_ms) {
  while (c.stdout_text.find(needle) == std::string::npos) {
    pollfd fd = {c.out, POLLIN, 0};
    const int r = ::poll(&fd, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(c.out, buf, sizeof buf);
    if (n <= 0) return false;
    c.stdout_text.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// Reads what the child writes until both pipes close, then reaps it.
inline void finish_program(Child& c) {
  close_input(c);
  pollfd fds[2] = {{c.out, POLLIN, 0}, {c.err, POLLIN, 0}};
  int open_pipes = 2;
  while (open_pipes > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? c.stdout_text : c.stderr_text).append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  int st = 0;
  while (::waitpid(c.pid, &st, 0) < 0 && errno == EINTR) {
  }
  c.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Ends the child and everything it started (its process group) at once.
inline void kill_program(Child& c) { ::kill(-c.pid, SIGKILL); }

inline Child run_program(const std::vector<std::string>& argv, const std::string& dir,
                         const std::string& input, const std::vector<std::string>& env = {}) {
  Child c = start_program(argv, dir, env);
  send_input(c, input);
  finish_program(c);
  return c;
}
