// cdweb: the web catalogue of the CD-ROMs. Callers browse and search every
// CD's catalogue and order files into the BBS's request queue; the sysop
// sees the queue.
//
//   cdweb [options] [BBSDIR]
//
// BBSDIR (default: the current directory) holds cdrom.cfg and request.dat.
#include <getopt.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "cdweb/http_server.h"
#include "cdweb/routes.h"
#include "cdweb/search_index.h"
#include "cdweb/web_state.h"
#include "common/file_size_signal.h"
#include "common/program_options.h"

namespace {

constexpr const char* USAGE =
    "usage: cdweb [options] [BBSDIR]\n"
    "  -l, --listen ADDR         address to listen on (default 127.0.0.1)\n"
    "  -p, --port N              port (default 8080; 0 picks a free one)\n"
    "  -H, --host-name NAME      a name callers reach the server by, besides 127.0.0.1,\n"
    "                            localhost and [::1] (may be given more than once)\n"
    "      --proxy               served by a reverse proxy on this machine: its X-Real-IP\n"
    "                            header names the caller\n"
    "  -i, --index-dir DIR       where the search indexes are kept (default: the catalogue directory)\n"
    "  -P, --password-file FILE  the sysop's password for the queue page (first line of FILE)\n"
    "  -b, --order-burst N       orders one address may place at once (default 5)\n"
    "  -r, --order-interval MS   one more order allowed each MS milliseconds (default 10000)\n"
    "  -w, --queue-wait MS       how long an order waits for the mailer (default 3000)\n"
    "  -R, --refresh MS          how often cdrom.cfg, the catalogues and the queue are looked at (default 5000)\n"
    "  -c, --connections N       connections served at once (default 1000)\n"
    "  -a, --address-connections N  connections one address may hold at once (default 16)\n"
    "  -T, --temp DIR            the BBS's temporary directory of the copies, a DOS path\n"
    "                            from BBSDIR, as the mailer was given it (default temp\\)\n"
    "  -k, --keep-days N         days a served copy stays for download; cdweb removes older\n"
    "                            copies (default 14)\n"
    "  -d, --downloads N         downloads sent at once (default 16)\n"
    "  -h, --help                this text\n"
    "  -V, --version             the program's name and version\n";

struct Settings {
  std::string listen = "127.0.0.1";
  long port = 8080;
  std::string password_file;
  WebOptions web;
  SiteOptions site;
  HttpLimits http;
};

// Reads the value of an option; a wrong one is named on standard error with
// the range it must lie in.
bool number(const char* option, const char* text, long low, long high, long* out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < low || v > high) {
    std::fprintf(stderr, "cdweb: %s '%s': give a number from %ld to %ld\n", option, text, low, high);
    return false;
  }
  *out = v;
  return true;
}

bool int_option(const char* option, const char* text, long low, long high, int* out) {
  long v = 0;
  if (!number(option, text, low, high, &v)) return false;
  *out = static_cast<int>(v);
  return true;
}

// Reads the options; 0 to go on, else the exit status (after --help, or 2
// after the usage on a bad option).
int read_options(int argc, char** argv, Settings* set) {
  static const option LONG[] = {{"listen", required_argument, nullptr, 'l'},
                                {"port", required_argument, nullptr, 'p'},
                                {"host-name", required_argument, nullptr, 'H'},
                                {"proxy", no_argument, nullptr, 'X'},
                                {"index-dir", required_argument, nullptr, 'i'},
                                {"password-file", required_argument, nullptr, 'P'},
                                {"order-burst", required_argument, nullptr, 'b'},
                                {"order-interval", required_argument, nullptr, 'r'},
                                {"queue-wait", required_argument, nullptr, 'w'},
                                {"refresh", required_argument, nullptr, 'R'},
                                {"connections", required_argument, nullptr, 'c'},
                                {"address-connections", required_argument, nullptr, 'a'},
                                {"temp", required_argument, nullptr, 'T'},
                                {"keep-days", required_argument, nullptr, 'k'},
                                {"downloads", required_argument, nullptr, 'd'},
                                {"help", no_argument, nullptr, 'h'},
                                {"version", no_argument, nullptr, 'V'},
                                {nullptr, 0, nullptr, 0}};
  int c;
  bool ok = true;
  while (ok && (c = getopt_long(argc, argv, "l:p:H:i:P:b:r:w:R:c:a:T:k:d:hV", LONG, nullptr)) != -1) {
    switch (c) {
      case 'l': set->listen = optarg; break;
      case 'p': ok = number("--port", optarg, 0, 65535, &set->port); break;
      case 'H': set->site.host_names.push_back(optarg); break;
      case 'X': set->site.proxied = true; break;
      case 'i': set->web.index_dir = optarg; break;
      case 'P': set->password_file = optarg; break;
      case 'b': ok = int_option("--order-burst", optarg, 1, 100000, &set->web.order_burst); break;
      case 'r': ok = int_option("--order-interval", optarg, 0, 86400000, &set->web.order_interval_ms); break;
      case 'w': ok = int_option("--queue-wait", optarg, 0, 600000, &set->web.queue_wait_ms); break;
      case 'R': ok = int_option("--refresh", optarg, 100, 86400000, &set->web.refresh_ms); break;
      case 'c': ok = int_option("--connections", optarg, 1, 100000, &set->http.total); break;
      case 'a': ok = int_option("--address-connections", optarg, 1, 100000, &set->http.per_address); break;
      case 'T': set->site.receipts.temp_dir = optarg; break;
      case 'k': ok = int_option("--keep-days", optarg, 1, 36500, &set->site.receipts.retention_days); break;
      case 'd': ok = int_option("--downloads", optarg, 1, 10000, &set->site.downloads_at_once); break;
      case 'h': std::fputs(USAGE, stdout); return -1;
      case 'V': print_version("cdweb"); return -1;
      default: ok = false;
    }
  }
  if (ok && argc - optind > 1)
    std::fprintf(stderr, "cdweb: one BBSDIR at most: '%s' is one too many\n", argv[optind + 1]);
  if (!ok || argc - optind > 1) {
    std::fputs(USAGE, stderr);
    return 2;
  }
  return 0;
}

// The first line of the password file, without its line end; an empty
// password would let anyone in, so it is refused like a missing one.
bool read_password(const std::string& path, std::string* password) {
  std::ifstream in(path);
  if (!in || !std::getline(in, *password)) return false;
  if (!password->empty() && password->back() == '\r') password->pop_back();
  return !password->empty();
}

// Each connection is a descriptor: take every one the system allows, and
// serve no more connections than fit beside the catalogues and indexes.
void fit_connections(HttpLimits* http) {
  struct rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return;
  r.rlim_cur = r.rlim_max;
  setrlimit(RLIMIT_NOFILE, &r);
  getrlimit(RLIMIT_NOFILE, &r);
  const long room = static_cast<long>(r.rlim_cur) - 128;
  http->total = static_cast<int>(std::max<long>(16, std::min<long>(http->total, room)));
}

int serve(Settings& set) {
  // SIGINT and SIGTERM are taken by one thread that stops the server; every
  // other thread is made with them blocked.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  signal(SIGPIPE, SIG_IGN);
  search_setup();
  // Every thread would otherwise get a malloc arena of its own that keeps
  // what the thread freed; a few shared arenas keep the memory small.
  mallopt(M_ARENA_MAX, 4);
  fit_connections(&set.http);
  // Behind a proxy every connection comes from the proxy's address.
  if (set.site.proxied) set.http.per_address = set.http.total;
  WebState state;
  std::string error;
  if (!web_open(&state, set.web, &error)) {
    std::fprintf(stderr, "cdweb: %s\n", error.c_str());
    return 1;
  }
  ReceiptStore receipts;
  if (!receipts_open(&receipts, state.index_dir + "/receipts.db", &error)) {
    std::fprintf(stderr, "cdweb: %s\n", error.c_str());
    web_close(&state);
    return 1;
  }
  Site site(&state, set.site);
  site.receipts = &receipts;
  site.downloads.limit = set.site.downloads_at_once;
  HttpServer server(set.http, WorkPools{}, {route_kind, [&site](const WebRequest& req) { return route(&site, req); }});
  if (!server.listen(set.listen, static_cast<int>(set.port), &error)) {
    std::fprintf(stderr, "cdweb: %s\n", error.c_str());
    receipts_close(&receipts);
    return 1;
  }
  web_start(&state);
  // The copies past their retention go at start and every hour after.
  std::mutex sweep_m;
  std::condition_variable sweep_cv;
  bool stopped = false;
  std::thread sweeper([&] {
    std::unique_lock<std::mutex> lock(sweep_m);
    do sweep_copies(set.site.receipts, std::time(nullptr));
    while (!sweep_cv.wait_for(lock, std::chrono::hours(1), [&] { return stopped; }));
  });
  std::thread stopper([&server, stops] {
    int sig = 0;
    sigwait(&stops, &sig);
    server.stop();
  });
  stopper.detach();
  const bool v6 = set.listen.find(':') != std::string::npos;
  std::printf("cdweb: serving http://%s%s%s:%d/\n", v6 ? "[" : "", set.listen.c_str(), v6 ? "]" : "", server.port());
  std::fflush(stdout);
  server.run();
  {
    std::lock_guard<std::mutex> hold(sweep_m);
    stopped = true;
  }
  sweep_cv.notify_all();
  sweeper.join();
  web_close(&state);
  receipts_close(&receipts);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ignore_file_size_signal();
  Settings set;
  const int status = read_options(argc, argv, &set);
  if (status != 0) return status < 0 ? 0 : status;
  if (!set.password_file.empty()) {
    if (!read_password(set.password_file, &set.site.password)) {
      std::fprintf(stderr, "cdweb: cannot read a password from %s (its first line is empty or missing)\n",
                   set.password_file.c_str());
      return 1;
    }
    set.site.has_password = true;
  }
  if (!set.web.index_dir.empty() && set.web.index_dir[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) set.web.index_dir = std::string(cwd) + "/" + set.web.index_dir;
  }
  if (optind < argc && chdir(argv[optind]) != 0) {
    std::fprintf(stderr, "cdweb: cannot change to the BBS directory %s\n", argv[optind]);
    return 1;
  }
  return serve(set);
}
