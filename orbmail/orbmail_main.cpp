// orbmail, the request mailer: a task of the Vantrel BBS, driven by the
// operator at its node. It shows the configured CD-ROMs with the number of
// requests queued for each; when the operator has inserted a disc and
// entered its number, it serves that CD's requests and shows the menu again,
// until the operator enters q.
//
// Command line: orbmail [--unattended [--interval=N]] [directory of
// cdrom.cfg]. request.dat, request.new and cd.num are always used in the
// current directory. Only arguments that begin with "--" are options (up to
// an argument "--"); the others are counted for the directory. --help and
// --version are answered before the task attaches to the BBS.
//
// --unattended serves the CDs marked ONLINE without the menu, until the BBS
// ends the task (orbmail/unattended.h); --interval=N looks at the queue at
// least every N seconds (1 to 3600, default 60).
//
// Exit status: 0 after q (with the B-tree library released) and when the BBS
// ends the task; 1 when cdrom.cfg cannot be opened or names no CD, when
// cbinit fails, when cbexit fails and when no CD is marked ONLINE for
// --unattended; 2 after a wrong option (before the task attaches, with a
// message on standard error).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bbstask/task.h"
#include "btree/btree.h"
#include "catalog/cdrom_cfg.h"
#include "catalog/request_line.h"
#include "common/ascii_case.h"
#include "common/file_size_signal.h"
#include "common/program_options.h"
#include "orbmail/config_check.h"
#include "orbmail/request_queue.h"
#include "orbmail/unattended.h"
#include "platform/dos/dos_path.h"

namespace {

const char USAGE[] =
    "usage: orbmail [--unattended [--interval=N]] [DIRECTORY]\n"
    "       vantrel [OPTIONS] -- orbmail [--unattended [--interval=N]] [DIRECTORY]\n"
    "                                            (under the stand-in BBS)\n"
    "\n"
    "The request mailer, a task of the Vantrel BBS: it shows the CD-ROMs of\n"
    "cdrom.cfg (in DIRECTORY, a DOS path, or else in the current directory) with\n"
    "the requests queued for each in request.dat, and serves the requests of the\n"
    "disc the operator inserts and chooses. It runs only under the BBS.\n"
    "\n"
    "  --unattended    serve the CDs marked ONLINE by itself, without the menu,\n"
    "                  until the BBS ends the task\n"
    "  --interval=N    with --unattended: look at the queue at least every N\n"
    "                  seconds, 1 to 3600 (default 60)\n"
    "  --help          show this text and end\n"
    "  --version       show the version and end\n"
    "\n"
    "Only arguments beginning with -- are options; an argument -- ends them.\n";

constexpr const char VERSION[] = "2.5";
constexpr const char BUILD_DATE[] = "Oct 16 1994";
constexpr std::size_t PREFIX_FROM_ARGUMENT = 99;
constexpr int MENU_INPUT_MAX = 10;

constexpr int EXIT_WRONG_OPTION = 2;
constexpr char UNATTENDED_OPTION[] = "--unattended";
constexpr char INTERVAL_OPTION[] = "--interval";

CdromConfig cfg;

void print_on_console(const char* text) { task_printf("%s", text); }

struct Options {
  bool unattended = false;
  int interval = UNATTENDED_INTERVAL_DEFAULT;
  bool interval_given = false;
  const char* wrong = nullptr;  // an own option whose value is wrong
};

// A whole decimal number from min to max.
bool seconds_value(const char* text, int min, int max, int* value) {
  if (*text < '0' || *text > '9') return false;
  long v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    v = v * 10 + (*text - '0');
    if (v > max) return false;
  }
  if (*text != '\0' || v < min) return false;
  *value = static_cast<int>(v);
  return true;
}

// Takes the mailer's own options out of argv, up to an argument "--", so
// that the rest reads as without them. A wrong value is noted, and reported
// after --help and --version have had their say.
void take_own_options(int* argc, char** argv, Options* o) {
  const std::size_t interval_length = sizeof INTERVAL_OPTION - 1;
  int kept = 1;
  bool options_ended = false;
  for (int i = 1; i < *argc; ++i) {
    const char* a = argv[i];
    options_ended = options_ended || std::strcmp(a, "--") == 0;
    if (!options_ended && std::strcmp(a, UNATTENDED_OPTION) == 0) {
      o->unattended = true;
    } else if (!options_ended && std::strncmp(a, INTERVAL_OPTION, interval_length) == 0 &&
               a[interval_length] == '=') {
      o->interval_given = true;
      if (!seconds_value(a + interval_length + 1, UNATTENDED_INTERVAL_MIN, UNATTENDED_INTERVAL_MAX,
                         &o->interval))
        o->wrong = a;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argv[kept] = nullptr;
  *argc = kept;
}

bool own_options_sound(const Options& o) {
  if (o.wrong != nullptr) {
    std::fprintf(stderr, "orbmail: %s: the interval is %d to %d seconds\n", o.wrong, UNATTENDED_INTERVAL_MIN,
                 UNATTENDED_INTERVAL_MAX);
    return false;
  }
  if (o.interval_given && !o.unattended) {
    std::fputs("orbmail: --interval goes with --unattended\n", stderr);
    return false;
  }
  return true;
}

// The directory prefix: at most 99 characters of the argument, and a
// backslash when it does not already end in one.
std::string cfg_path(int argc, char** argv) {
  std::string prefix;
  if (argc == 2) {
    prefix.assign(argv[1], strnlen(argv[1], PREFIX_FROM_ARGUMENT));
    if (!prefix.empty() && prefix.back() != '\\') prefix += '\\';
  }
  return prefix + "cdrom.cfg";
}

void show_menu() {
  for (int i = 0; i < cfg.cd_count; ++i) {
    const CdromEntry& cd = cfg.entries[i];
    task_printf("%d. %s (%d), in drive '%s'\r", i + 1, cd.label, cd.pending, cd.drive);
  }
  task_printf("\r[Pick which CD ROM to Process request.dat on.]\r");
  task_printf("Insert CD FIRST then enter number. This program will copy\r");
  task_printf("file from CD to temp file, then email user.\r");
  task_printf("\rEnter CD # or 'q' to quit: ");
}

}  // namespace

int main(int argc, char** argv) {
  ignore_file_size_signal();
  Options own;
  take_own_options(&argc, argv, &own);
  const OptionsOutcome options = take_standard_options(&argc, argv, {"orbmail", USAGE});
  if (options.done) return options.status;
  if (!own_options_sound(own)) return EXIT_WRONG_OPTION;
  task_startup();
  const std::string path = cfg_path(argc, argv);
  task_printf("ORBLEND CD-ROM E-Mail Sender v%s (%s) for ", VERSION, BUILD_DATE);
  task_printf("Vantrel 7.0\r");

  // Without the menu the counts are never shown, so the queue is not counted.
  const CfgReader reader = {'\r', print_on_console, own.unattended ? nullptr : count_requests};
  if (!read_cdrom_cfg(path.c_str(), &cfg, reader)) {
    const int err = errno;
    task_printf("Cannot open %s\n", path.c_str());
    const char drive = dos_unmapped_drive(path.c_str());
    if (drive != 0) {
      std::fprintf(stderr, "orbmail: %s: drive %c: has no mapping (DOS_DRIVE_%c is not set)\n",
                   path.c_str(), drive, drive);
    } else {
      std::fprintf(stderr, "orbmail: %s: %s\n", path.c_str(), std::strerror(err));
    }
    return EXIT_FAILURE;
  }
  if (cbinit(DEFAULT_BUFFERS, DEFAULT_BLOCK_SIZE) != 1) {
    task_printf("Cannot open cbinit\r");
    return EXIT_FAILURE;
  }
  task_printf("%d total CD ROMs\r\r", cfg.cd_count);
  if (!config_names_a_cd(cfg)) {
    std::fprintf(stderr,
                 "orbmail: %s names no CD-ROM (line 4 gives the number of CD-ROMs, then four "
                 "lines for each)\n",
                 path.c_str());
    cbexit();
    return EXIT_FAILURE;
  }

  if (own.unattended) {
    const int status = serve_unattended(cfg, own.interval);
    if (cbexit() != 1) {
      task_printf("cbexit failed\r");
      return EXIT_FAILURE;
    }
    return status;
  }
  for (;;) {
    show_menu();
    char input[MENU_INPUT_MAX + 1];
    task_getline(input, MENU_INPUT_MAX);
    if (ascii_iequal(input, "q")) break;
    const int n = cfg_decimal(input);
    if (n >= 1 && n <= cfg.cd_count) {
      cfg.entries[n - 1].pending = process_requests(cfg, cfg.entries[n - 1]).queued;
    }
  }
  if (cbexit() != 1) {
    task_printf("cbexit failed\r");
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
