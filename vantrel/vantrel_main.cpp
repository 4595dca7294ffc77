// vantrel: the stand-in Vantrel BBS kernel.
//
//   vantrel [options] [--] TASK [ARGS...]   run TASK on one node
//   vantrel mail SPOOLDIR                   list the stored mails
//   vantrel request [-w SECONDS] CD AREA FILE USER...
//                                           queue a request in request.dat
//   vantrel queue [CD]                      list what waits in request.dat
//   vantrel --help | --version
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cdrom_cfg.h"
#include "catalog/request_append.h"
#include "common/file_size_signal.h"
#include "common/program_options.h"
#include "vantrel/host_run.h"
#include "vantrel/mail_spool.h"
#include "vantrel/queue_list.h"

namespace {

constexpr unsigned REQUEST_RETRY_MS = 55;
// Used when -w is not given.
constexpr unsigned REQUEST_WAIT_SECONDS = 60;

// On standard output for --help, on standard error after a wrong command line.
void usage(FILE* to = stderr) {
  std::fputs(
      "usage: vantrel [options] [--] TASK [ARGS...]\n"
      "       vantrel mail SPOOLDIR\n"
      "       vantrel request [-w SECONDS] CD AREA FILE USER...\n"
      "       vantrel queue [CD]\n"
      "options:\n"
      "  -n, --node N           node number, 0 to 63 (default 1)\n"
      "  -u, --user NAME        user on the node, the sender of its mail (default Sysop)\n"
      "  -T, --temp DIR         temporary directory handed to the task, a DOS path (default .\\)\n"
      "  -s, --spool DIR        mail spool directory (default spool)\n"
      "  -p, --pause MS         length of one pause unit in milliseconds (default 55)\n"
      "  -N, --no-start         never send the start-up record\n"
      "  -b, --before-start C   send a message of code C to mailbox 1 before the start-up record\n"
      "  -t, --trace            show every call and answer on standard error\n"
      "  -S, --stay             keep the node up when the input ends; SIGTERM or SIGINT ends the task\n"
      "  -h, --help             show this text and end\n"
      "  -V, --version          show the version and end\n",
      to);
}

// Accepts a whole decimal number up to limit; *value is written only on success. Empty text and
// trailing characters such as "2x" fail.
bool number(const char* text, unsigned long limit, unsigned long* value) {
  char* end = nullptr;
  // strtoul reports overflow through errno but does not clear it on success, so an older error
  // would otherwise look like one.
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 10);
  // A leading minus is refused by hand because strtoul accepts it and wraps the value around to a
  // large unsigned one.
  if (end == text || *end != '\0' || errno != 0 || v > limit || text[0] == '-') return false;
  *value = v;
  return true;
}

// Files that spool_list skips lower the count but not the exit status; only an unreadable spool
// gives 1.
int run_mail(int argc, char** argv) {
  if (argc != 3) {
    usage();
    return 2;
  }
  const int n = spool_list(argv[2], stdout);
  if (n < 0) return 1;
  std::printf("%d mail%s\n", n, n == 1 ? "" : "s");
  return 0;
}

int request_usage() {
  std::fputs("usage: vantrel request [-w SECONDS] CD AREA FILE USER...\n", stderr);
  return 1;
}

int run_request(int argc, char** argv) {
  unsigned long wait = REQUEST_WAIT_SECONDS;
  int first = 2;
  if (argc > 3 && std::strcmp(argv[2], "-w") == 0) {
    if (!number(argv[3], 86400, &wait)) {
      usage();
      return 2;
    }
    first = 4;
  }
  if (argc - first < 3) return request_usage();
  RequestFields fields{argv[first], argv[first + 1], argv[first + 2], ""};
  for (int i = first + 3; i < argc; ++i) {
    if (i > first + 3) fields.user += ' ';
    fields.user += argv[i];
  }
  // A request without a user would be mailed to nobody.
  if (fields.user.find_first_not_of(' ') == std::string::npos) return request_usage();
  const RequestFault fault = check_request(fields);
  if (fault != RequestFault::None) {
    std::fprintf(stderr, "vantrel: %s\n", request_fault_text(fault).c_str());
    return 1;
  }
  struct Waiting {
    static void say(void* seconds) {
      std::fprintf(stderr, "vantrel: request.dat is in use by the mailer; waiting up to %u seconds\n",
                   *static_cast<unsigned*>(seconds));
    }
  };
  unsigned seconds = static_cast<unsigned>(wait);
  switch (append_request(fields, seconds, REQUEST_RETRY_MS, Waiting::say, &seconds)) {
    case AppendResult::Appended:
      return 0;
    case AppendResult::Finishing:
      std::fputs("vantrel: request.dat is missing while request.new exists; request not queued\n", stderr);
      return 1;
    case AppendResult::WriteFailed:
      std::fprintf(stderr, "vantrel: writing request.dat failed: %s; request not queued\n", std::strerror(errno));
      return 1;
    case AppendResult::Busy:
    case AppendResult::Refused:
      break;
  }
  std::fputs("vantrel: cannot open request.dat (held by the mailer, or not writable); request not queued\n", stderr);
  return 1;
}

// The queue of every CD of cdrom.cfg in the current directory (or of one).
// Without a cdrom.cfg the CDs are only named by their lines.
int run_queue(int argc, char** argv) {
  if (argc > 3) {
    usage();
    return 2;
  }
  static CdromConfig cfg;
  const CfgReader quiet{'\n', [](const char*) {}, nullptr};
  if (!read_cdrom_cfg("cdrom.cfg", &cfg, quiet)) cfg = CdromConfig{};
  return list_queue(cfg, argc == 3 ? argv[2] : nullptr, stdout) ? 0 : 1;
}

// Reads the node's options into *o, up to the task's name (the first word
// that is not an option). -1 to go on with the task's arguments at
// argv[optind], else the exit status (0 after --help or --version, 2 after
// the usage on a bad option).
int read_host_options(int argc, char** argv, HostOptions* o) {
  static const option long_options[] = {
      {"node", required_argument, nullptr, 'n'},  {"user", required_argument, nullptr, 'u'},
      {"temp", required_argument, nullptr, 'T'},  {"spool", required_argument, nullptr, 's'},
      {"pause", required_argument, nullptr, 'p'}, {"no-start", no_argument, nullptr, 'N'},
      {"before-start", required_argument, nullptr, 'b'}, {"trace", no_argument, nullptr, 't'},
      {"stay", no_argument, nullptr, 'S'},
      {"help", no_argument, nullptr, 'h'},        {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0}};
  int c;
  unsigned long v;
  // '+': options end at the task's name, so the task's own options pass.
  while ((c = getopt_long(argc, argv, "+n:u:T:s:p:Nb:tShV", long_options, nullptr)) != -1) {
    switch (c) {
      case 'n':
        if (!number(optarg, HOST_MAX_NODE, &v)) {
          std::fprintf(stderr, "vantrel: node must be a number from 0 to %u\n", HOST_MAX_NODE);
          return 2;
        }
        o->node = static_cast<uint16_t>(v);
        break;
      case 'u': o->user = optarg; break;
      case 'T': o->temp_dir = optarg; break;
      case 's': o->spool = optarg; break;
      case 'p':
        if (!number(optarg, 60000, &v)) {
          std::fputs("vantrel: pause unit must be 0 to 60000 milliseconds\n", stderr);
          return 2;
        }
        o->pause_ms = static_cast<unsigned>(v);
        break;
      case 'N': o->send_start = false; break;
      case 'b':
        if (!number(optarg, 0xFFFF, &v)) {
          std::fputs("vantrel: a message code is a number from 0 to 65535\n", stderr);
          return 2;
        }
        o->before_start.push_back(static_cast<uint16_t>(v));
        break;
      case 't': o->trace = true; break;
      case 'S': o->stay = true; break;
      case 'h': usage(stdout); return 0;
      case 'V': print_version("vantrel"); return 0;
      default: usage(); return 2;
    }
  }
  if (optind >= argc) {
    usage();
    return 2;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  ignore_file_size_signal();
  if (argc == 3 && std::strcmp(argv[2], "--help") == 0 &&
      (std::strcmp(argv[1], "mail") == 0 || std::strcmp(argv[1], "request") == 0 ||
       std::strcmp(argv[1], "queue") == 0)) {
    usage(stdout);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "mail") == 0) return run_mail(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "request") == 0) return run_request(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "queue") == 0) return run_queue(argc, argv);
  HostOptions o;
  const int status = read_host_options(argc, argv, &o);
  if (status >= 0) return status;
  return host_run(o, argv + optind);
}
