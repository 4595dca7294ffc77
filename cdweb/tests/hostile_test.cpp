// Hostile and careless clients against the real cdweb on loopback, each
// attack for a few seconds while a normal caller loads the front page, and
// then all of them at once:
//
//   bodies      POSTs of 100 MB, chunked, without a length and with one
//   slow        500 connections sending a header line (or a body byte) every
//               half second
//   idle        200 keep-alive connections that asked once and then sit
//   searches    40 clients running the worst prefix search without pause
//   orders      64 addresses ordering while request.dat is held as by a
//               mailer's pass, each order waiting for it
//
// The normal caller's GET / must answer within 200 ms at the 99th
// percentile, and the server's resident memory stay under 100 MB. Then a
// request.dat of 100 MB (20 MB in the short form): the front page under 1 s,
// memory under 100 MB, the queue page answered. And what must be refused: a
// password file whose first line is empty, a foreign Host on /order and
// /orders, a second server on the same port.
//
// usage: cdweb_hostile [--short] [--sanitized] CDWEB
//   --short      2 CDs of 5,000 files, 2 s an attack, a 20 MB queue
//                (the full form: 2 CDs of 100,000 files, 10 s an attack)
//   --sanitized  the server is built with the sanitizers: its memory and
//                speed are not the release program's, so only that every
//                caller is answered (within 2 s) is checked
// Prints the figures; exit status 0 when every check held.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "cdweb/tests/made_up.h"
#include "cdweb/tests/raw_http.h"
#include "platform/dos/dos_stream.h"
#include "testsupport/child_program.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Plan {
  std::size_t files = 100000;
  int attack_ms = 10000;
  int64_t queue_bytes = 100LL << 20;
  bool sanitized = false;
  double p99_limit_ms = 200;
  int64_t rss_limit_kb = 100 << 10;
};

const int64_t BODY_BYTES = 100LL << 20;
const std::string WORST_SEARCH = "/search?q=k*+l*+m*+n*+p*+r*+s*+t*&page=20";

bool failed = false;

void check(bool ok, const std::string& what) {
  std::printf("  %s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) failed = true;
}

std::string source(int net, int n) { return "127.0." + std::to_string(net) + "." + std::to_string(1 + n % 250); }

std::string get(const std::string& path, const std::string& host = "127.0.0.1") {
  return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

// One request on a fresh connection; the whole response, "" on failure.
std::string ask(int port, const std::string& request, const std::string& from = "127.0.0.1", int timeout_ms = 5000) {
  const int fd = raw_connect(port, from);
  if (fd < 0) return "";
  raw_send(fd, request);
  std::string r = raw_response(fd, timeout_ms);
  ::close(fd);
  return r;
}

int64_t rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 6, "VmRSS:") == 0) return std::atoll(line.c_str() + 6);
  return 0;
}

// A normal caller loading the front page, and the server's memory, watched
// while an attack runs.
struct Watch {
  std::vector<double> ms;
  int failures = 0;
  int64_t rss_peak = 0;
};

Watch watch(int port, pid_t pid, int duration_ms) {
  Watch w;
  std::atomic<bool> done{false};
  std::thread memory([&] {
    while (!done) {
      w.rss_peak = std::max(w.rss_peak, rss_kb(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const auto end = Clock::now() + std::chrono::milliseconds(duration_ms);
  while (Clock::now() < end) {
    const auto t0 = Clock::now();
    const std::string r = ask(port, get("/"), "127.0.0.1", 5000);
    w.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (raw_status(r) != 200) ++w.failures;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  done = true;
  memory.join();
  std::sort(w.ms.begin(), w.ms.end());
  return w;
}

double percentile(const std::vector<double>& sorted, double p) {
  return sorted.empty() ? 0 : sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
}

// ---- the attacks: each runs until stop is set

using Attack = std::function<void(int port, const std::atomic<bool>& stop)>;

// Sends a 100 MB body as fast as the server takes it, again and again.
struct BodyTally {
  std::mutex m;
  int64_t posts = 0, most = 0;  // the most bytes one connection took before the server closed it
};

void bodies(int port, const std::atomic<bool>& stop, BodyTally* tally) {
  const std::string heads[] = {"POST /order HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n",
                               "POST /order HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                               "POST /order HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                   std::to_string(BODY_BYTES) + "\r\n\r\n"};
  const std::string block(64 * 1024, 'x');
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", block.size());
  const std::string chunk = size_line + block + "\r\n";
  for (int round = 0; !stop; ++round) {
    const int kind = round % 3;
    const int fd = raw_connect(port, source(2, round));
    if (fd < 0) continue;
    bool open = raw_send(fd, heads[kind]);
    int64_t sent = 0;
    while (open && !stop && sent < BODY_BYTES) {
      open = raw_send(fd, kind == 0 ? chunk : block);
      if (open) sent += static_cast<int64_t>(block.size());
    }
    ::close(fd);
    std::lock_guard<std::mutex> hold(tally->m);
    ++tally->posts;
    tally->most = std::max(tally->most, sent);
  }
}

// 500 connections, each sending a header line (or, for every other one, a
// byte of a declared body) every half second; reconnected when closed.
void slow(int port, const std::atomic<bool>& stop) {
  constexpr int N = 500;
  std::vector<int> fds(N, -1);
  while (!stop) {
    for (int i = 0; i < N && !stop; ++i) {
      if (fds[i] < 0) {
        fds[i] = raw_connect(port, source(3, i));
        if (fds[i] < 0) continue;
        raw_send(fds[i], i % 2 == 0 ? "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    : "POST /order HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5000\r\n\r\n");
      } else if (!raw_send(fds[i], i % 2 == 0 ? "X-Slow: 1\r\n" : "x")) {
        ::close(fds[i]);
        fds[i] = -1;
      }
    }
    for (int k = 0; k < 10 && !stop; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
}

// 200 keep-alive connections that asked for a page once and then sit.
void idle(int port, const std::atomic<bool>& stop) {
  constexpr int N = 200;
  std::vector<int> fds(N, -1);
  while (!stop) {
    for (int i = 0; i < N && !stop; ++i) {
      char probe;
      if (fds[i] >= 0 && ::recv(fds[i], &probe, 1, MSG_DONTWAIT | MSG_PEEK) == 0) {
        ::close(fds[i]);  // closed by the server: come back
        fds[i] = -1;
      }
      if (fds[i] < 0) {
        fds[i] = raw_connect(port, source(4, i));
        if (fds[i] >= 0 && (!raw_send(fds[i], get("/")) || raw_status(raw_response(fds[i], 5000)) != 200)) {
          ::close(fds[i]);
          fds[i] = -1;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
}

struct SearchTimes {
  std::mutex m;
  std::vector<double> ms;
};

// 40 clients running the worst search there is without a pause.
void searches(int port, const std::atomic<bool>& stop, SearchTimes* times) {
  std::vector<std::thread> clients;
  for (int c = 0; c < 40; ++c) {
    clients.emplace_back([&, c] {
      while (!stop) {
        const auto t0 = Clock::now();
        ask(port, get(WORST_SEARCH), source(5, c), 10000);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::lock_guard<std::mutex> hold(times->m);
        times->ms.push_back(ms);
      }
    });
  }
  for (auto& t : clients) t.join();
}

std::string token_of(const std::string& body) {
  const std::size_t at = body.find("name=\"token\" value=\"");
  return at == std::string::npos ? "" : body.substr(at + 20, 32);
}

std::string cookie_of(const std::string& response) {
  const std::size_t at = response.find("Set-Cookie: ");
  return at == std::string::npos ? "" : response.substr(at + 12, response.find(';', at) - at - 12);
}

// 64 addresses ordering while a mailer's pass holds request.dat: each
// order waits for the queue.
void orders(int port, const std::atomic<bool>& stop) {
  std::ofstream("request.dat", std::ios::app).close();
  DosStream* held = dos_fopen("request.dat", "rb", DosShare::DenyWrite);
  std::vector<std::thread> clients;
  for (int c = 0; c < 64; ++c) {
    clients.emplace_back([&, c] {
      const std::string from = source(6, c);
      while (!stop) {
        const std::string page = ask(port, get("/cd/1/area/1/file/F0000000.ZIP"), from);
        const std::string body = "cd=1&area=1&file=F0000000.ZIP&user=Hostile+" + std::to_string(c) +
                                 "&token=" + token_of(page);
        ask(port,
            "POST /order HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie_of(page) +
                "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body,
            from, 10000);
      }
    });
  }
  for (auto& t : clients) t.join();
  if (held != nullptr) dos_fclose(held);
}

void report(const std::string& name, const Watch& w, const Plan& plan) {
  std::printf("%s: GET / %zu times, median %.1f ms, p99 %.1f ms, max %.1f ms, %d failed; server RSS peak %.1f MB\n",
              name.c_str(), w.ms.size(), percentile(w.ms, 0.5), percentile(w.ms, 0.99),
              w.ms.empty() ? 0 : w.ms.back(), w.failures, static_cast<double>(w.rss_peak) / 1024);
  check(w.failures == 0 && !w.ms.empty(), name + ": every GET / answered 200");
  check(percentile(w.ms, 0.99) <= plan.p99_limit_ms,
        name + ": GET / p99 within " + std::to_string(static_cast<int>(plan.p99_limit_ms)) + " ms");
  if (!plan.sanitized) check(w.rss_peak <= plan.rss_limit_kb, name + ": server RSS under 100 MB");
}

void run_attacks(int port, pid_t pid, const Plan& plan, const std::vector<std::pair<std::string, Attack>>& attacks,
                 const std::string& name) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> running;
  for (const auto& a : attacks) running.emplace_back([&, a] { a.second(port, stop); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the attack under way
  const Watch w = watch(port, pid, plan.attack_ms);
  stop = true;
  for (auto& t : running) t.join();
  report(name, w, plan);
}

// ---- setting up

void write_queue(const std::string& path, int64_t bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::string block;
  for (int i = 0; block.size() < (1 << 20); ++i)
    block += "HOST" + std::to_string(1 + i % 2) + " " + std::to_string(1 + i % 10) + " F" + std::to_string(1000000 + i) +
             ".ZIP Queued Caller " + std::to_string(i % 977) + "\r\n";
  for (int64_t n = 0; n < bytes; n += static_cast<int64_t>(block.size())) std::fwrite(block.data(), 1, block.size(), f);
  std::fclose(f);
}

int port_of(const std::string& out) {
  const std::size_t at = out.rfind(':');
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 1);
}

bool wait_ready(int port, int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    const std::string r = ask(port, get("/"));
    if (raw_status(r) == 200 && r.find("being") == std::string::npos && r.find(">waiting<") == std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

void refusals(const std::string& cdweb, const std::string& dir, int port) {
  std::printf("refusals:\n");
  {
    std::ofstream("crlf.pw") << "\r\nsecond line\r\n";
    const ProgramRun r = run_program({cdweb, "--port", "0", "--password-file", "crlf.pw", "."}, dir, "");
    check(r.status == 1, "a password file whose first line is a bare CR LF: status " + std::to_string(r.status));
  }
  {
    const ProgramRun r = run_program({cdweb, "--port", std::to_string(port), "."}, dir, "", {}, {5000000, false});
    check(r.status == 1 && !r.killed, "a second server on the port in use: status " + std::to_string(r.status));
  }
  const std::string body = "cd=1&area=1&file=F0000000.ZIP&user=Eve&token=x";
  const struct {
    const char* what;
    std::string request;
  } foreign[] = {{"POST /order with Host evil.example",
                  "POST /order HTTP/1.1\r\nHost: evil.example\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body},
                 {"GET /orders with Host evil.example", get("/orders?name=Joe", "evil.example")},
                 {"GET /orders with Origin evil.example",
                  "GET /orders?name=Joe HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n\r\n"}};
  for (const auto& f : foreign) {
    const int status = raw_status(ask(port, f.request));
    check(status == 421 || status == 403, std::string(f.what) + ": " + std::to_string(status));
  }
}

void big_queue(int port, pid_t pid, const Plan& plan) {
  write_queue("request.dat", plan.queue_bytes);
  std::printf("a request.dat of %lld MB:\n", static_cast<long long>(plan.queue_bytes >> 20));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // counted by the refresh
  std::atomic<bool> stop{false};
  std::thread sysop([&] {
    while (!stop) ask(port, get("/queue"), "127.0.0.1", 10000);
  });
  Plan slow_page = plan;
  slow_page.p99_limit_ms = plan.sanitized ? 3000 : 1000;
  const Watch w = watch(port, pid, plan.attack_ms / 2);
  stop = true;
  sysop.join();
  report("queue of " + std::to_string(plan.queue_bytes >> 20) + " MB", w, slow_page);
  const auto t0 = Clock::now();
  const int status = raw_status(ask(port, get("/queue"), "127.0.0.1", 20000));
  std::printf("  the queue page, which reads all of it, alone: %.0f ms\n",
              std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  check(status == 200, "the queue page answered");
  std::remove("request.dat");
}

}  // namespace

int main(int argc, char** argv) {
  Plan plan;
  std::string cdweb;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--short") == 0) {
      plan.files = 5000;
      plan.attack_ms = 2000;
      plan.queue_bytes = 20LL << 20;
    } else if (std::strcmp(argv[i], "--sanitized") == 0) {
      plan.sanitized = true;
      plan.p99_limit_ms = 2000;
    } else {
      char* full = realpath(argv[i], nullptr);
      cdweb = full != nullptr ? full : argv[i];
      std::free(full);
    }
  }
  if (cdweb.empty()) {
    std::fputs("usage: cdweb_hostile [--short] [--sanitized] CDWEB\n", stderr);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  signal(SIGPIPE, SIG_IGN);
  struct rlimit r;
  getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_NOFILE, &r);

  ScratchBbs bbs;
  const std::vector<std::string> vocab = made_up_vocabulary(3000, 7);
  bbs.config({{"Hostile disc one", "HOST1"}, {"Hostile disc two", "HOST2"}});
  bbs.catalogue("HOST1", made_up_files(plan.files, 10, vocab, 11));
  bbs.catalogue("HOST2", made_up_files(plan.files, 10, vocab, 12));
  Child server = start_program({cdweb, "--port", "0", "--refresh", "500", "."}, bbs.root.string());
  if (!wait_for_output(server, "serving", 10000)) {
    std::fprintf(stderr, "cdweb_hostile: the server did not start: %s\n", server.err.c_str());
    kill_program(server);
    return 1;
  }
  const int port = port_of(server.out);
  if (!wait_ready(port, 120000)) {
    std::fprintf(stderr, "cdweb_hostile: the catalogues were not ready in time\n");
    kill_program(server);
    return 1;
  }
  std::printf("cdweb_hostile: 2 CDs of %zu files, %d ms an attack, server pid %d port %d\n", plan.files,
              plan.attack_ms, server.pid, port);

  // One search alone, the worst there is, within its budget.
  std::vector<double> alone;
  for (int i = 0; i < 10; ++i) {
    const auto t0 = Clock::now();
    const std::string r = ask(port, get(WORST_SEARCH), "127.0.0.1", 10000);
    alone.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (i == 0) std::printf("the worst search alone: %s\n", r.find("id=\"stopped\"") != std::string::npos ? "stopped early, and says so" : "finished");
  }
  std::sort(alone.begin(), alone.end());
  std::printf("  10 times: median %.0f ms, max %.0f ms\n", percentile(alone, 0.5), alone.back());
  check(plan.sanitized || alone.back() <= 250, "the worst search alone answers within 250 ms");
  BodyTally body_tally;
  SearchTimes search_times;
  const std::vector<std::pair<std::string, Attack>> attacks = {
      {"bodies", [&](int p, const std::atomic<bool>& s) {
         std::vector<std::thread> t;
         for (int i = 0; i < 4; ++i) t.emplace_back([&] { bodies(p, s, &body_tally); });
         for (auto& x : t) x.join();
       }},
      {"slow", slow},
      {"idle", idle},
      {"searches", [&](int p, const std::atomic<bool>& s) { searches(p, s, &search_times); }},
      {"orders", orders}};
  for (const auto& a : attacks) run_attacks(port, server.pid, plan, {a}, a.first);
  std::printf("  bodies: %lld POSTs of 100 MB begun; the most one connection took before the server closed it: "
              "%.1f MB (the kernel's socket buffers)\n",
              static_cast<long long>(body_tally.posts), static_cast<double>(body_tally.most) / (1 << 20));
  {
    std::lock_guard<std::mutex> hold(search_times.m);
    std::sort(search_times.ms.begin(), search_times.ms.end());
    std::printf("  searches: %zu answered, median %.0f ms, p99 %.0f ms (each search's own budget: 150 ms)\n",
                search_times.ms.size(), percentile(search_times.ms, 0.5), percentile(search_times.ms, 0.99));
  }
  run_attacks(port, server.pid, plan, attacks, "all at once");
  big_queue(port, server.pid, plan);
  refusals(cdweb, bbs.root.string(), port);
  kill(server.pid, SIGTERM);
  finish_program(server);
  check(server.status == 0, "the server ends on SIGTERM with status 0");
  std::puts(failed ? "cdweb_hostile: FAILED" : "cdweb_hostile: passed");
  return failed ? 1 : 0;
}
