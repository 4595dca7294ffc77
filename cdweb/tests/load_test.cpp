// Load on loopback: 50 clients searching and 5 ordering at once for a
// number of seconds, while a stand-in mailer holds request.dat now and then
// as a pass does. Every answer must be a page (an order may be told to try
// again while the mailer holds the queue); at the end request.dat must hold
// exactly one line for every order that was answered "queued", none twice.
//
// usage: cdweb_load SECONDS
// Prints the figures; exit status 0 when nothing failed.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "cdweb/search_index.h"
#include "cdweb/http_server.h"
#include "cdweb/routes.h"
#include "cdweb/tests/made_up.h"
#include "cdweb/web_state.h"
#include "platform/dos/dos_stream.h"

namespace {

using Clock = std::chrono::steady_clock;

// Results shared by the client threads, guarded by m; main reads them without the lock only after
// joining those threads. error() takes m itself, so it must not be called by a thread that already
// holds it.
struct Tally {
  std::mutex m;
  std::vector<double> search_ms;
  std::vector<std::string> queued;  // user names answered "queued"
  long searches = 0, orders = 0, busy = 0, errors = 0;
  std::vector<std::string> first_errors;
  void error(const std::string& what) {
    std::lock_guard<std::mutex> hold(m);
    ++errors;
    if (first_errors.size() < 5) first_errors.push_back(what);
  }
};

std::string token_of(const std::string& body) {
  const std::size_t at = body.find("name=\"token\" value=\"");
  if (at == std::string::npos) return "";
  // Steps over the 20 characters of the searched text to the first one of the token.
  const std::size_t from = at + 20;
  return body.substr(from, body.find('"', from) - from);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  if (seconds <= 0) {
    std::fputs("usage: cdweb_load SECONDS\n", stderr);
    return 2;
  }
  search_setup();
  ScratchBbs bbs;
  const std::vector<std::string> vocab = made_up_vocabulary(3000, 7);
  const std::vector<FixtureFile> files = made_up_files(20000, 10, vocab, 11);
  bbs.config({{"Load disc one", "LOAD1"}, {"Load disc two", "LOAD2"}});
  bbs.catalogue("LOAD1", files);
  bbs.catalogue("LOAD2", made_up_files(20000, 10, vocab, 12));

  WebState s;
  WebOptions opt;
  opt.order_burst = 100000;  // the limit is the rate-limit test's business
  opt.order_interval_ms = 1;
  std::string error;
  if (!web_open(&s, opt, &error)) {
    std::fprintf(stderr, "cdweb_load: %s\n", error.c_str());
    return 1;
  }
  web_refresh(&s);
  Site site(&s, SiteOptions{});
  HttpLimits limits;
  limits.per_address = 100;  // every client here is 127.0.0.1
  HttpServer server(limits, WorkPools{}, {route_kind, [&site](const WebRequest& r) { return route(&site, r); }});
  if (!server.listen("127.0.0.1", 0, &error)) {
    std::fprintf(stderr, "cdweb_load: %s\n", error.c_str());
    return 1;
  }
  const int port = server.port();
  std::thread serving([&] { server.run(); });

  Tally tally;
  std::atomic<bool> stop{false};
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> clients;
  for (int c = 0; c < 50; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_read_timeout(30);
      std::mt19937 rng(static_cast<uint32_t>(c));
      while (Clock::now() < end) {
        const std::string q = vocab[rng() % 300] + (rng() % 3 == 0 ? " " + vocab[rng() % 300] : "");
        const auto t0 = Clock::now();
        auto r = cli.Get(("/search?q=" + q).c_str());
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (!r || r->status != 200 || r->body.find("match") == std::string::npos) {
          tally.error("search " + q + ": " + (r ? std::to_string(r->status) : httplib::to_string(r.error())));
          continue;
        }
        std::lock_guard<std::mutex> hold(tally.m);
        ++tally.searches;
        tally.search_ms.push_back(ms);
      }
    });
  }
  for (int c = 0; c < 5; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_read_timeout(30);
      std::mt19937 rng(static_cast<uint32_t>(100 + c));
      int n = 0;
      while (Clock::now() < end) {
        const FixtureFile& f = files[rng() % files.size()];
        const std::string page = "/cd/1/area/" + std::to_string(f.lib) + "/file/" + f.name;
        auto r = cli.Get(page.c_str());
        if (!r || r->status != 200) {
          tally.error("file page " + page);
          continue;
        }
        const std::string cookie = r->get_header_value("Set-Cookie");
        const std::string user = "load" + std::to_string(c) + "-" + std::to_string(++n);
        httplib::Params p{{"cd", "1"}, {"area", std::to_string(f.lib)}, {"file", f.name}, {"user", user},
                          {"token", token_of(r->body)}};
        r = cli.Post("/order", {{"Cookie", cookie.substr(0, cookie.find(';'))}}, p);
        std::lock_guard<std::mutex> hold(tally.m);
        if (r && r->status == 200 && r->body.find("Order queued") != std::string::npos) {
          ++tally.orders;
          tally.queued.push_back(user);
        } else if (r && r->status == 503) {
          ++tally.busy;  // told to try again; nothing was written
        } else {
          ++tally.errors;
          if (tally.first_errors.size() < 5) tally.first_errors.push_back("order " + (r ? std::to_string(r->status) : std::string("no answer")));
        }
      }
    });
  }
  // The stand-in mailer: a pass holds request.dat with writers denied.
  std::thread mailer([&] {
    while (Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      DosStream* held = dos_fopen("request.dat", "rb", DosShare::DenyWrite);
      std::this_thread::sleep_for(std::chrono::milliseconds(rand() % 2 == 0 ? 300 : 3500));
      if (held != nullptr) dos_fclose(held);
    }
  });
  for (auto& t : clients) t.join();
  mailer.join();
  stop = true;
  server.stop();
  serving.join();
  web_close(&s);

  // Count the lines: one per queued order, none twice, none unknown.
  std::map<std::string, int> lines;
  const std::string text = bbs.read("request.dat");
  long total_lines = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t e = text.find("\r\n", pos);
    if (e == std::string::npos) e = text.size();
    const std::string line = text.substr(pos, e - pos);
    pos = e + 2;
    ++total_lines;
    ++lines[line.substr(line.rfind(' ') + 1)];
  }
  long lost = 0, doubled = 0;
  for (const std::string& u : tally.queued) {
    const int n = lines.count(u) ? lines[u] : 0;
    lost += n == 0 ? 1 : 0;
    doubled += n > 1 ? 1 : 0;
  }
  const long unknown = total_lines - static_cast<long>(tally.queued.size()) + lost - doubled;
  std::sort(tally.search_ms.begin(), tally.search_ms.end());
  auto pct = [&](double p) {
    return tally.search_ms.empty() ? 0.0 : tally.search_ms[static_cast<std::size_t>(p * (tally.search_ms.size() - 1))];
  };
  std::printf("cdweb_load: %d s, 50 searching and 5 ordering clients, 2 CDs of 20,000 files\n", seconds);
  std::printf("  searches %ld (%.0f/s), median %.1f ms, p95 %.1f ms, p99 %.1f ms\n", tally.searches,
              static_cast<double>(tally.searches) / seconds, pct(0.5), pct(0.95), pct(0.99));
  std::printf("  orders queued %ld, told to try again while the mailer held the queue %ld\n", tally.orders, tally.busy);
  std::printf("  request.dat lines %ld: lost %ld, doubled %ld, unknown %ld; errors %ld\n", total_lines, lost, doubled,
              unknown, tally.errors);
  for (const std::string& e : tally.first_errors) std::printf("  error: %s\n", e.c_str());
  const bool ok = tally.errors == 0 && lost == 0 && doubled == 0 && unknown == 0 && tally.orders > 0 &&
                  tally.searches > 0;
  std::puts(ok ? "cdweb_load: passed" : "cdweb_load: FAILED");
  return ok ? 0 : 1;
}
