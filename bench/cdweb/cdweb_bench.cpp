// The web catalogue at full size: CDS catalogues of FILES made-up files each
// (default 20 x 100,000), served by the cdweb program. Measures the time to
// build the search indexes, the time of single searches (one client, one
// after the other, over words common and rare and pairs of words), and the
// server's resident memory after the builds and the searches.
//
// usage: cdweb_bench [CDS [FILES [SEARCHES]]]
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "cdweb/tests/made_up.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

long status_kb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, std::strlen(field), field) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
  return -1;
}

struct Figures {
  std::vector<double> ms;
  double median() { std::sort(ms.begin(), ms.end()); return ms.empty() ? 0 : ms[ms.size() / 2]; }
  double p95() { std::sort(ms.begin(), ms.end()); return ms.empty() ? 0 : ms[ms.size() * 95 / 100]; }
};

}  // namespace

int main(int argc, char** argv) {
  const int cds = argc > 1 ? std::atoi(argv[1]) : 20;
  const std::size_t files = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100000;
  const int searches = argc > 3 ? std::atoi(argv[3]) : 400;
  ScratchBbs bbs;
  const std::vector<std::string> vocab = made_up_vocabulary(5000, 3);
  std::vector<std::pair<std::string, std::string>> config;
  for (int i = 0; i < cds; ++i) config.emplace_back("Made-up disc " + std::to_string(i + 1), "MADE" + std::to_string(i + 1));
  bbs.config(config);
  auto t0 = Clock::now();
  cbinit(64, DEFAULT_BLOCK_SIZE);
  std::int64_t dat_bytes = 0, idx_bytes = 0;
  for (int i = 0; i < cds; ++i) {
    bbs.catalogue(config[static_cast<std::size_t>(i)].second, made_up_files(files, 40, vocab, static_cast<uint32_t>(i)));
    dat_bytes += static_cast<std::int64_t>(std::filesystem::file_size(bbs.path("CAT/" + config[static_cast<std::size_t>(i)].second + ".dat")));
    idx_bytes += static_cast<std::int64_t>(std::filesystem::file_size(bbs.path("CAT/" + config[static_cast<std::size_t>(i)].second + ".idx")));
  }
  cbexit();
  std::printf("catalogues: %d CDs x %zu files written in %.1f s (.dat %.0f MB, .idx %.0f MB in all)\n", cds, files,
              ms_since(t0) / 1000, dat_bytes / 1e6, idx_bytes / 1e6);

  int out[2];
  if (pipe(out) != 0) return 1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    // The 50 clients all come from 127.0.0.1.
    execl(CDWEB_PATH, "cdweb", "--port", "0", "--refresh", "500", "--address-connections", "64",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  t0 = Clock::now();
  char line[256] = {};
  FILE* from = fdopen(out[0], "r");
  if (fgets(line, sizeof line, from) == nullptr) {
    std::fputs("cdweb did not start\n", stderr);
    return 1;
  }
  const int port = std::atoi(std::strrchr(line, ':') + 1);
  httplib::Client cli("127.0.0.1", port);
  cli.set_read_timeout(60);
  for (;;) {
    auto r = cli.Get("/");
    std::size_t ready = 0;
    for (std::size_t at = 0; r && (at = r->body.find("<td>ready</td>", at)) != std::string::npos; ++at) ++ready;
    if (ready == static_cast<std::size_t>(cds)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const double build_s = ms_since(t0) / 1000;
  const long rss_built = status_kb(pid, "VmRSS:");

  std::mt19937 rng(99);
  Figures all, common, rare, pairs;
  for (int i = 0; i < searches; ++i) {
    const int kind = i % 3;
    const std::string q = kind == 0   ? vocab[rng() % 50]
                          : kind == 1 ? vocab[1000 + rng() % 4000]
                                      : vocab[rng() % 500] + "+" + vocab[rng() % 500];
    const auto s0 = Clock::now();
    auto r = cli.Get(("/search?q=" + q).c_str());
    const double ms = ms_since(s0);
    if (!r || r->status != 200) {
      std::fprintf(stderr, "search %s failed\n", q.c_str());
      return 1;
    }
    all.ms.push_back(ms);
    (kind == 0 ? common : kind == 1 ? rare : pairs).ms.push_back(ms);
  }
  const long rss = status_kb(pid, "VmRSS:");

  // Then 50 clients searching at once for 10 seconds.
  std::atomic<long> done{0}, failed{0};
  const auto end = Clock::now() + std::chrono::seconds(10);
  std::vector<std::thread> clients;
  for (int c = 0; c < 50; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client one("127.0.0.1", port);
      one.set_read_timeout(60);
      std::mt19937 r(static_cast<uint32_t>(c));
      while (Clock::now() < end) {
        auto res = one.Get(("/search?q=" + vocab[r() % vocab.size()]).c_str());
        if (res && res->status == 200) ++done;
        else ++failed;
      }
    });
  }
  for (auto& t : clients) t.join();
  const long rss_load = status_kb(pid, "VmRSS:");
  const long hwm = status_kb(pid, "VmHWM:");
  std::printf("search indexes built in %.1f s; server RSS %.1f MB after the builds\n", build_s, rss_built / 1024.0);
  std::printf("%d searches: median %.1f ms, p95 %.1f ms\n", searches, all.median(), all.p95());
  std::printf("  one common word (50 most frequent): median %.1f ms, p95 %.1f ms\n", common.median(), common.p95());
  std::printf("  one rarer word: median %.1f ms, p95 %.1f ms\n", rare.median(), rare.p95());
  std::printf("  two words: median %.1f ms, p95 %.1f ms\n", pairs.median(), pairs.p95());
  std::printf("server RSS %.1f MB after the searches\n", rss / 1024.0);
  std::printf("50 clients for 10 s: %ld searches (%.0f/s), %ld failed; server RSS %.1f MB, peak %.1f MB\n", done.load(),
              done.load() / 10.0, failed.load(), rss_load / 1024.0, hwm / 1024.0);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return 0;
}
