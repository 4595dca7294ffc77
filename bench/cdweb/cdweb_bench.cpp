// The web catalogue at full size: CDS catalogues of FILES made-up files each
// (default 20 x 100,000), served by the cdweb program. Measures
//   - one CD's search index built in this process, against SQLite alone
//     filling the same FTS5 table from a plain table by SQL (its floor);
//   - the server building every CD's index;
//   - single searches, one client one after the other, by class: the 50
//     commonest words, rarer words, pairs of words;
//   - 50 clients searching at once for 10 seconds;
//   - the server's resident memory after each.
//
// usage: cdweb_bench [CDS [FILES [SEARCHES]]]
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "cdweb/search_index.h"
#include "cdweb/tests/made_up.h"
#include "cdweb/web_state.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Reads one number from the process's status file. The field name includes its colon, and one more
// character, the tab, is skipped: "VmRSS:", a tab and "5120 kB" give 5120. Returns -1 when the
// file or the field is not there, as after the process has ended.
long status_kb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, std::strlen(field), field) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
  return -1;
}

struct Figures {
  std::vector<double> ms;
  int stopped = 0;
  double at(double q) {
    std::sort(ms.begin(), ms.end());
    return ms.empty() ? 0 : ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  }
  void row(const char* name) {
    std::printf("| %s | %zu | %.1f | %.1f | %.1f | %.1f | %d |\n", name, ms.size(), at(0.5), at(0.95), at(0.99),
                ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()), stopped);
  }
};

bool exec(sqlite3* db, const std::string& sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK) return true;
  std::fprintf(stderr, "sqlite: %s\n", msg != nullptr ? msg : "error");
  sqlite3_free(msg);
  return false;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// SQLite alone filling the table the index holds, with the same settings,
// from a plain table of the same rows in rowid order: seconds, or -1.
double fill_from_sql(const std::string& fts_path, const std::string& floor_path) {
  std::remove(floor_path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(floor_path.c_str(), &db) != SQLITE_OK) return -1;
  std::string create;
  sqlite3_stmt* st = nullptr;
  bool ok = exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-4096;") &&
            exec(db, "ATTACH '" + fts_path + "' AS src") &&
            sqlite3_prepare_v2(db, "SELECT sql FROM src.sqlite_master WHERE name = 'files'", -1, &st, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW;
  if (ok) create = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  ok = ok &&
       exec(db,
            "CREATE TABLE plain AS SELECT rowid AS id, name, description, members, lib, size, time, raw_name,"
            " area_name FROM src.files ORDER BY rowid; DETACH src;");
  const auto t0 = Clock::now();
  ok = ok && exec(db, create) &&
       exec(db,
            "BEGIN; INSERT INTO files(rowid, name, description, members, lib, size, time, raw_name, area_name)"
            " SELECT * FROM plain;"
            " COMMIT; INSERT INTO files(files) VALUES('optimize');");
  const double s = ms_since(t0) / 1000;
  sqlite3_close(db);
  std::remove(floor_path.c_str());
  return ok ? s : -1;
}

struct Options {
  int cds;
  std::size_t files;
  int searches;
};

Options read_options(int argc, char** argv) {
  Options o;
  o.cds = argc > 1 ? std::atoi(argv[1]) : 20;
  o.files = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100000;
  o.searches = argc > 3 ? std::atoi(argv[3]) : 600;
  return o;
}

// Writes the configuration and every CD's catalogue, and says how long the
// writing took and how big the catalogues came out.
void write_catalogues(ScratchBbs& bbs, const Options& o, const std::vector<std::string>& vocab) {
  std::vector<std::pair<std::string, std::string>> config;
  for (int i = 0; i < o.cds; ++i)
    config.emplace_back("Made-up disc " + std::to_string(i + 1), "MADE" + std::to_string(i + 1));
  bbs.config(config);
  bbs.mkdir("temp");  // where the server looks for expired copies
  const auto t0 = Clock::now();
  cbinit(64, DEFAULT_BLOCK_SIZE);
  std::int64_t dat_bytes = 0, idx_bytes = 0;
  for (int i = 0; i < o.cds; ++i) {
    const std::string& name = config[static_cast<std::size_t>(i)].second;
    bbs.catalogue(name, made_up_files(o.files, 40, vocab, static_cast<uint32_t>(i)));
    dat_bytes += static_cast<std::int64_t>(std::filesystem::file_size(bbs.path("CAT/" + name + ".dat")));
    idx_bytes += static_cast<std::int64_t>(std::filesystem::file_size(bbs.path("CAT/" + name + ".idx")));
  }
  cbexit();
  std::printf("catalogues: %d CDs x %zu files written in %.1f s (.dat %.0f MB, .idx %.0f MB in all)\n", o.cds, o.files,
              ms_since(t0) / 1000, dat_bytes / 1e6, idx_bytes / 1e6);
}

// One CD's index, built here three times, and its floor three times.
bool time_one_index(ScratchBbs& bbs, std::size_t files) {
  search_setup();
  bbs.mkdir("one");
  WebState ws;
  WebOptions opt;
  opt.index_dir = bbs.path("one");
  std::string error;
  if (!web_open(&ws, opt, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  const std::shared_ptr<CdCatalogue> cat = load_catalogue(web_config(&ws)->cfg, 0);
  const std::string fts = bbs.path("one/MADE1.fts");
  std::vector<double> build, floor;
  for (int round = 0; round < 3; ++round) {
    const auto b0 = Clock::now();
    if (!build_search_index(*cat, fts, &error)) {
      std::fprintf(stderr, "build: %s\n", error.c_str());
      return false;
    }
    build.push_back(ms_since(b0) / 1000);
    floor.push_back(fill_from_sql(fts, bbs.path("one/floor.db")));
  }
  std::printf("one CD's index (%zu files, medians of 3): built in %.3f s; SQLite alone filling the same table from"
              " SQL %.3f s; %.2fx\n",
              files, median(build), median(floor), median(build) / median(floor));
  web_close(&ws);
  return true;
}

struct Server {
  pid_t pid = -1;
  int port = 0;
  Clock::time_point started;  // from here the server's index builds are timed
};

// Starts cdweb on the catalogues and reads the port it listens on from the
// first line it prints.
bool start_server(Server* server) {
  int out[2];
  if (pipe(out) != 0) return false;
  server->pid = fork();
  if (server->pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    // The 50 clients all come from 127.0.0.1.
    execl(CDWEB_PATH, "cdweb", "--port", "0", "--refresh", "500", "--address-connections", "64",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  server->started = Clock::now();
  char line[256] = {};
  FILE* from = fdopen(out[0], "r");
  if (fgets(line, sizeof line, from) == nullptr) {
    std::fputs("cdweb did not start\n", stderr);
    return false;
  }
  server->port = std::atoi(std::strrchr(line, ':') + 1);
  return true;
}

// Polls the front page until it shows every CD's index ready.
void wait_until_ready(httplib::Client& cli, const Server& server, int cds) {
  for (;;) {
    auto r = cli.Get("/");
    std::size_t ready = 0;
    for (std::size_t at = 0; r && (at = r->body.find("<td>ready</td>", at)) != std::string::npos; ++at) ++ready;
    if (ready == static_cast<std::size_t>(cds)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double build_s = ms_since(server.started) / 1000;
  const long rss_built = status_kb(server.pid, "VmRSS:");
  std::printf("the server: %d search indexes built in %.1f s (%.2f s a CD); RSS %.1f MB after the builds\n", cds, build_s,
              build_s / cds, rss_built / 1024.0);
}

// Single searches one after the other, a third each of common words, rarer
// words and pairs, with a table of their times by class.
bool single_searches(httplib::Client& cli, const Server& server, const std::vector<std::string>& vocab,
                     int searches) {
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
      return false;
    }
    const bool stopped = r->body.find("id=\"stopped\"") != std::string::npos;
    for (Figures* f : {&all, kind == 0 ? &common : kind == 1 ? &rare : &pairs}) {
      f->ms.push_back(ms);
      f->stopped += stopped;
    }
  }
  const long rss = status_kb(server.pid, "VmRSS:");
  std::printf("%d single searches, one after the other (ms):\n\n", searches);
  std::printf("| class | searches | median | p95 | p99 | max | stopped by the budget |\n|---|---:|---:|---:|---:|---:|---:|\n");
  common.row("one common word (the 50 commonest)");
  rare.row("one rarer word");
  pairs.row("two words");
  all.row("all");
  std::printf("\nserver RSS %.1f MB after the searches\n", rss / 1024.0);
  return true;
}

// Then 50 clients searching at once for 10 seconds, for words of every
// rank alike.
void clients_at_once(const Server& server, const std::vector<std::string>& vocab) {
  std::atomic<long> failed{0};
  std::mutex m;
  Figures load;
  const auto end = Clock::now() + std::chrono::seconds(10);
  std::vector<std::thread> clients;
  for (int c = 0; c < 50; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client one("127.0.0.1", server.port);
      one.set_read_timeout(60);
      std::mt19937 r(static_cast<uint32_t>(c));
      std::vector<double> mine;
      int stopped = 0;
      while (Clock::now() < end) {
        const auto s0 = Clock::now();
        auto res = one.Get(("/search?q=" + vocab[r() % vocab.size()]).c_str());
        if (res && res->status == 200) {
          mine.push_back(ms_since(s0));
          stopped += res->body.find("id=\"stopped\"") != std::string::npos;
        } else {
          ++failed;
        }
      }
      std::lock_guard<std::mutex> hold(m);
      load.ms.insert(load.ms.end(), mine.begin(), mine.end());
      load.stopped += stopped;
    });
  }
  for (auto& t : clients) t.join();
  const long rss_load = status_kb(server.pid, "VmRSS:");
  const long hwm = status_kb(server.pid, "VmHWM:");
  std::printf("50 clients for 10 s: %zu searches (%.0f/s), %ld failed, %d stopped by the budget; each: median %.1f ms,"
              " p99 %.1f ms; server RSS %.1f MB, peak %.1f MB\n",
              load.ms.size(), static_cast<double>(load.ms.size()) / 10.0, failed.load(), load.stopped, load.at(0.5),
              load.at(0.99), rss_load / 1024.0, hwm / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = read_options(argc, argv);
  ScratchBbs bbs;
  const std::vector<std::string> vocab = made_up_vocabulary(5000, 3);
  write_catalogues(bbs, o, vocab);
  if (!time_one_index(bbs, o.files)) return 1;
  Server server;
  if (!start_server(&server)) return 1;
  httplib::Client cli("127.0.0.1", server.port);
  cli.set_read_timeout(60);
  wait_until_ready(cli, server, o.cds);
  if (!single_searches(cli, server, vocab, o.searches)) return 1;
  clients_at_once(server, vocab);
  kill(server.pid, SIGTERM);
  waitpid(server.pid, nullptr, 0);
  return 0;
}
