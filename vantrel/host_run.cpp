#include "vantrel/host_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Resources {
  int region_fd = -1;
  int host_end = -1;
  int task_end = -1;
  uint8_t* region = nullptr;
};

void release(Resources* r) {
  if (r->region != nullptr) munmap(r->region, REGION_SIZE);
  if (r->region_fd >= 0) close(r->region_fd);
  if (r->host_end >= 0) close(r->host_end);
  if (r->task_end >= 0) close(r->task_end);
}

// A descriptor of the region or the channel must not land on a standard
// stream that the host was started without: the task's standard input is
// replaced, and its standard output and error are shared.
void keep_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

bool create(Resources* r) {
  keep_standard_streams();
  r->region_fd = memfd_create("vantrel-conventional-memory", 0);
  if (r->region_fd < 0 || ftruncate(r->region_fd, REGION_SIZE) != 0) return false;
  void* map = mmap(nullptr, REGION_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, r->region_fd, 0);
  if (map == MAP_FAILED) return false;
  r->region = static_cast<uint8_t*>(map);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) return false;
  r->host_end = pair[0];
  r->task_end = pair[1];
  fcntl(r->host_end, F_SETFD, FD_CLOEXEC);
  return true;
}

// With --stay, SIGTERM and SIGINT end the task the BBS's way, through the end
// message. The handler only marks the signal and wakes the serving loop
// through a pipe; a second signal ends the host at once, as without --stay.
int signal_pipe[2] = {-1, -1};
volatile sig_atomic_t end_signal = 0;

void on_end_signal(int sig) {
  if (end_signal != 0) {
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return;
  }
  end_signal = sig;
  const int saved = errno;
  const char byte = 0;
  if (::write(signal_pipe[1], &byte, 1) < 0) {
    // The pipe is full: a wake-up is pending anyway.
  }
  errno = saved;
}

bool catch_end_signals() {
  if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction a = {};
  a.sa_handler = on_end_signal;
  sigemptyset(&a.sa_mask);
  return ::sigaction(SIGTERM, &a, nullptr) == 0 && ::sigaction(SIGINT, &a, nullptr) == 0;
}

[[noreturn]] void start_task(const Resources& r, char* const argv[], bool stay) {
  if (stay) {
    // The terminal's Ctrl-C, a kill of the job or a service manager's stop
    // reach the whole process group: the task must not die of them, since
    // the host turns them into the end message.
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGINT, SIG_IGN);
  }
  const std::string link = std::to_string(r.task_end) + "," + std::to_string(r.region_fd);
  const int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0 || setenv(LINK_ENV, link.c_str(), 1) != 0) _exit(127);
  if (null_fd != STDIN_FILENO) close(null_fd);
  execvp(argv[0], argv);
  std::fprintf(stderr, "vantrel: cannot start %s: %s\n", argv[0], std::strerror(errno));
  _exit(127);
}

// The operator's terminal: bytes come in as they are typed or piped; every
// complete line is queued, and the end of input ends the task.
struct Keyboard {
  std::string pending;
  bool open = true;
};

void read_keyboard(Host* host, Keyboard* k) {
  char buf[4096];
  const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    if (!k->pending.empty()) host_input_line(host, k->pending);
    k->pending.clear();
    k->open = false;
    if (!host->options.stay) host_input_end(host);
    return;
  }
  k->pending.append(buf, static_cast<std::size_t>(n));
  std::size_t nl;
  while ((nl = k->pending.find('\n')) != std::string::npos) {
    std::string line = k->pending.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    host_input_line(host, line);
    k->pending.erase(0, nl + 1);
  }
}

int wait_task(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

bool answer(int fd, const Regs& r) {
  uint8_t bytes[LINK_ANSWER_SIZE];
  link_encode_answer(r, bytes);
  ssize_t n;
  do {
    n = send(fd, bytes, sizeof bytes, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof bytes);
}

// Serves the task's calls until it ends or must be ended.
void serve(Host* host, int channel) {
  Keyboard keyboard;
  bool held = false;
  uint16_t held_interrupt = 0;
  Regs held_regs{};
  for (;;) {
    if (held) {
      Regs r = held_regs;
      const CallOutcome o = host_call(host, held_interrupt, &r);
      if (o == CallOutcome::Answered) {
        held = false;
        if (!answer(channel, r)) return;
        continue;
      }
      if (o == CallOutcome::EndTask) return;
    }
    struct pollfd fds[3];
    fds[0] = {channel, POLLIN, 0};
    fds[1] = {signal_pipe[0], POLLIN, 0};
    fds[2] = {keyboard.open ? STDIN_FILENO : -1, POLLIN, 0};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      char drained[16];
      while (read(signal_pipe[0], drained, sizeof drained) > 0) {
      }
      if (!host->input_ended) {
        std::fprintf(stderr, "vantrel: %s: ending the task\n", end_signal == SIGINT ? "SIGINT" : "SIGTERM");
        host_input_end(host);
      }
    }
    if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) read_keyboard(host, &keyboard);
    if (held) {
      if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) return;  // the task died while it waited
      continue;
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    uint8_t call[LINK_CALL_SIZE + 1];
    ssize_t n;
    do {
      n = recv(channel, call, sizeof call, 0);
    } while (n < 0 && errno == EINTR);
    if (n == 0) return;  // the task has ended
    if (n != static_cast<ssize_t>(LINK_CALL_SIZE)) {
      std::fprintf(stderr, "vantrel: the task sent a call of %zd bytes; ending it\n", n);
      return;
    }
    uint16_t interrupt;
    Regs r;
    link_decode_call(call, &interrupt, &r);
    const CallOutcome o = host_call(host, interrupt, &r);
    if (o == CallOutcome::EndTask) return;
    if (o == CallOutcome::Held) {
      held = true;
      held_interrupt = interrupt;
      held_regs = r;
      continue;
    }
    if (!answer(channel, r)) return;
  }
}

}  // namespace

int host_run(HostOptions options, char* const argv[]) {
  Resources res;
  if (!create(&res)) {
    std::fprintf(stderr, "vantrel: cannot set up conventional memory and the channel: %s\n", std::strerror(errno));
    release(&res);
    return 1;
  }
  Host host;
  host.options = std::move(options);
  host.region = res.region;
  if (!host_setup(&host)) {
    release(&res);
    return 1;
  }
  if (host.options.stay && !catch_end_signals()) {
    std::fprintf(stderr, "vantrel: cannot catch the end signals: %s\n", std::strerror(errno));
    release(&res);
    return 1;
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    std::fprintf(stderr, "vantrel: cannot start %s: %s\n", argv[0], std::strerror(errno));
    release(&res);
    return 1;
  }
  if (pid == 0) start_task(res, argv, host.options.stay);
  close(res.task_end);
  res.task_end = -1;
  serve(&host, res.host_end);
  // Closing the channel ends a task that still waits for an answer.
  close(res.host_end);
  res.host_end = -1;
  const int status = wait_task(pid);
  release(&res);
  return status;
}
