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
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "cdweb/search_index.h"
#include "common/program_options.h"
#include "cdweb/server.h"
#include "cdweb/web_state.h"

namespace {

constexpr const char* USAGE =
    "usage: cdweb [options] [BBSDIR]\n"
    "  -l, --listen ADDR         address to listen on (default 127.0.0.1)\n"
    "  -p, --port N              port (default 8080; 0 picks a free one)\n"
    "  -i, --index-dir DIR       where the search indexes are kept (default: the catalogue directory)\n"
    "  -P, --password-file FILE  the sysop's password for the queue page (first line of FILE)\n"
    "  -b, --order-burst N       orders one address may place at once (default 5)\n"
    "  -r, --order-interval MS   one more order allowed each MS milliseconds (default 10000)\n"
    "  -w, --queue-wait MS       how long an order waits for the mailer (default 3000)\n"
    "  -R, --refresh MS          how often the catalogues are looked at (default 5000)\n"
    "  -h, --help                this text\n"
    "  -V, --version             the program's name and version\n";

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

}  // namespace

int main(int argc, char** argv) {
  static const option LONG[] = {{"listen", required_argument, nullptr, 'l'},
                                {"port", required_argument, nullptr, 'p'},
                                {"index-dir", required_argument, nullptr, 'i'},
                                {"password-file", required_argument, nullptr, 'P'},
                                {"order-burst", required_argument, nullptr, 'b'},
                                {"order-interval", required_argument, nullptr, 'r'},
                                {"queue-wait", required_argument, nullptr, 'w'},
                                {"refresh", required_argument, nullptr, 'R'},
                                {"help", no_argument, nullptr, 'h'},
                                {"version", no_argument, nullptr, 'V'},
                                {nullptr, 0, nullptr, 0}};
  std::string listen = "127.0.0.1";
  long port = 8080;
  std::string password_file;
  WebOptions opt;
  int c;
  long v = 0;
  while ((c = getopt_long(argc, argv, "l:p:i:P:b:r:w:R:hV", LONG, nullptr)) != -1) {
    switch (c) {
      case 'l': listen = optarg; break;
      case 'p':
        if (!number("--port", optarg, 0, 65535, &port)) goto bad;
        break;
      case 'i': opt.index_dir = optarg; break;
      case 'P': password_file = optarg; break;
      case 'b':
        if (!number("--order-burst", optarg, 1, 100000, &v)) goto bad;
        opt.order_burst = static_cast<int>(v);
        break;
      case 'r':
        if (!number("--order-interval", optarg, 0, 86400000, &v)) goto bad;
        opt.order_interval_ms = static_cast<int>(v);
        break;
      case 'w':
        if (!number("--queue-wait", optarg, 0, 600000, &v)) goto bad;
        opt.queue_wait_ms = static_cast<int>(v);
        break;
      case 'R':
        if (!number("--refresh", optarg, 100, 86400000, &v)) goto bad;
        opt.refresh_ms = static_cast<int>(v);
        break;
      case 'h': std::fputs(USAGE, stdout); return 0;
      case 'V': print_version("cdweb"); return 0;
      default: goto bad;
    }
  }
  if (argc - optind > 1) {
    std::fprintf(stderr, "cdweb: one BBSDIR at most: '%s' is one too many\n", argv[optind + 1]);
    goto bad;
  }
  {
    SysopAccess access;
    if (!password_file.empty()) {
      std::ifstream in(password_file);
      if (!in || !std::getline(in, access.password) || access.password.empty()) {
        std::fprintf(stderr, "cdweb: cannot read a password from %s\n", password_file.c_str());
        return 1;
      }
      if (!access.password.empty() && access.password.back() == '\r') access.password.pop_back();
      access.has_password = true;
    }
    if (!opt.index_dir.empty() && opt.index_dir[0] != '/') {
      char cwd[4096];
      if (getcwd(cwd, sizeof cwd) != nullptr) opt.index_dir = std::string(cwd) + "/" + opt.index_dir;
    }
    if (optind < argc && chdir(argv[optind]) != 0) {
      std::fprintf(stderr, "cdweb: cannot change to the BBS directory %s\n", argv[optind]);
      return 1;
    }
    // SIGINT and SIGTERM are taken by one thread that stops the server; every
    // other thread is made with them blocked.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    signal(SIGPIPE, SIG_IGN);
    search_setup();
    // Every server thread would otherwise get a malloc arena of its own that
    // keeps what the thread freed; a few shared arenas keep the memory small.
    mallopt(M_ARENA_MAX, 8);
    WebState state;
    std::string error;
    if (!web_open(&state, opt, &error)) {
      std::fprintf(stderr, "cdweb: %s\n", error.c_str());
      return 1;
    }
    httplib::Server server;
    configure_server(&server);
    install_routes(&server, &state, access);
    const int bound = bind_server(&server, listen, static_cast<int>(port));
    if (bound <= 0) {
      std::fprintf(stderr, "cdweb: cannot listen on %s port %ld\n", listen.c_str(), port);
      return 1;
    }
    web_start(&state);
    std::thread stopper([&server, stops] {
      int sig = 0;
      sigwait(&stops, &sig);
      server.stop();
    });
    stopper.detach();
    const bool v6 = listen.find(':') != std::string::npos;
    std::printf("cdweb: serving http://%s%s%s:%d/\n", v6 ? "[" : "", listen.c_str(), v6 ? "]" : "", bound);
    std::fflush(stdout);
    const bool ok = server.listen_after_bind();
    web_close(&state);
    return ok ? 0 : 1;
  }
bad:
  std::fputs(USAGE, stderr);
  return 2;
}
