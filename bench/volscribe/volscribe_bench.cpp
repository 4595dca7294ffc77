// volscribe's benchmark: builds a synthetic CD of 50,000 files in 20 areas,
// then runs volscribe, the floor (volscribe_loop: one status query per
// listed file) and the reference program (volscribe_floor: the same reads
// and queries through the DOS layer, and the .dat) over it, in turns, and
// prints each one's median time, files per second and peak memory.
//
// usage: volscribe_bench [--runs N] [--tree] [--areas N --files N] [--lower-case-disc]
//                        [--no-index] [--to WHERE] [--volscribe BIN] [--keep DIR]
//   --tree             a larger CD: 100,000 files in 500 areas, lower-case
//                      names on the disc
//   --areas, --files   the CD's shape: so many areas of so many files each
//                      (600 and 33 are the shape of a real CD of 20,000
//                      files)
//   --lower-case-disc  the files on the disc have lower-case names while the
//                      listings give them in upper case, as a CD mounted on
//                      Linux often shows them
//   --no-index         a directory stands where the index would go, so that
//                      volscribe builds the .dat without an index: its own
//                      cost apart from the index engine's
//   --to WHERE         where both programs' standard output goes: null
//                      (/dev/null, the default), file (a file, emptied
//                      before each run) or pty (a pseudo-terminal, as an
//                      operator's console; the bench reads and drops what
//                      arrives)
//   --volscribe BIN    run this volscribe (one built from another commit,
//                      say) instead of the one built with the bench
//   --keep DIR         build the CD in DIR and leave it there
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The shape of the synthetic CD: 20 areas of 2,500 files, with --tree 500
// areas of 200, or as --areas and --files say.
int AREAS = 20;
int FILES_PER_AREA = 2500;

std::string area_dir(int a) { return "AREA" + std::to_string(a); }

std::string file_name(int a, int i, bool lower) {
  char name[32];
  if (AREAS > 100 && FILES_PER_AREA <= 1000)
    std::snprintf(name, sizeof name, lower ? "a%03df%03d.zip" : "A%03dF%03d.ZIP", a, i);
  else
    std::snprintf(name, sizeof name, lower ? "a%02df%04d.zip" : "A%02dF%04d.ZIP", a, i);
  return name;
}

// The listing line styles that real CDs use, one per area in turn.
std::string listing(int a) {
  std::string text;
  for (int i = 0; i < FILES_PER_AREA; ++i) {
    const std::string name = file_name(a, i, false);
    switch (a % 3) {
      case 0:
        text += name + "  [" + std::to_string(i % 50) + "]  Program number " + std::to_string(i) +
                " of this area, a useful tool\r\n";
        text += "                               | second line of its description\r\n";
        break;
      case 1:
        text += name + "  " + std::to_string(1000 + i * 7) +
                "  03-15-94  Another file for the synthetic disc\r\n";
        text += "                                  continued on a second line\r\n";
        text += "                                  and on a third line\r\n";
        break;
      default:
        text += name + " [00] A file described in one line only\r\n";
        text += " \r\n";
        break;
    }
  }
  return text;
}

void make_cd(const fs::path& root, bool lower) {
  fs::create_directories(root / "CAT");
  std::string dir = std::to_string(AREAS) + "\r\n";
  for (int a = 0; a < AREAS; ++a) {
    const fs::path area = root / "cd" / area_dir(a);
    fs::create_directories(area);
    std::ofstream(area / "FILES.BBS", std::ios::binary) << listing(a);
    for (int i = 0; i < FILES_PER_AREA; ++i) {
      std::ofstream(area / file_name(a, i, lower), std::ios::binary) << "x";
    }
    dir += std::to_string(a + 1) + "\r\nArea " + std::to_string(a) + "\r\nX:\\" + area_dir(a) +
           "\\FILES.BBS\r\nX:\\" + area_dir(a) + "\r\n";
  }
  std::ofstream(root / "CAT" / "BENCH.dir", std::ios::binary) << dir;
  std::ofstream(root / "cdrom.cfg", std::ios::binary)
      << "CAT\r\n\r\n\r\n1\r\nSynthetic disc\r\nBENCH\r\nONLINE\r\nX:\r\n";
}

// A pseudo-terminal that stands for the operator's console: its master side
// is read and dropped by a thread, as a terminal would show it.
struct Console {
  int master = -1;
  int slave = -1;  // held open so that reads wait between runs
  std::string slave_name;
  std::atomic<bool> stop{false};
  std::thread reader;
};

bool open_console(Console* c) {
  c->master = posix_openpt(O_RDWR | O_NOCTTY);
  if (c->master < 0 || grantpt(c->master) != 0 || unlockpt(c->master) != 0) return false;
  c->slave_name = ptsname(c->master);
  c->slave = open(c->slave_name.c_str(), O_RDWR | O_NOCTTY);
  if (c->slave < 0) return false;
  c->reader = std::thread([c] {
    char buf[65536];
    while (!c->stop.load()) {
      struct pollfd p{c->master, POLLIN, 0};
      if (poll(&p, 1, 50) > 0 && read(c->master, buf, sizeof buf) < 0) break;
    }
  });
  return true;
}

void close_console(Console* c) {
  c->stop = true;
  if (c->reader.joinable()) c->reader.join();
  if (c->slave >= 0) close(c->slave);
  if (c->master >= 0) close(c->master);
}

struct Measure {
  double seconds;
  int status;
};

// Runs the program in dir with standard output on out (emptied first) and
// the operator's Enter on standard input (end of input at the disc prompt
// builds nothing).
Measure run(const fs::path& dir, const std::vector<std::string>& argv, const std::string& out) {
  const std::string enter = (dir / ".enter").string();
  std::ofstream(enter) << "\n";
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, enter.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0644);
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  Measure m{0, -1};
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::current_path(previous);
  posix_spawn_file_actions_destroy(&actions);
  return m;
}

// The peak resident memory of one more run of the program, in KiB: its
// VmHWM, read while it is stopped at its exit. (The rusage of a spawned
// child is no measure: it keeps the peak of the memory it started in, which
// for a child of this bench is the bench's own.) -1 when it cannot be had.
long peak_kib(const fs::path& dir, const std::vector<std::string>& argv, const std::string& out) {
  const std::string enter = (dir / ".enter").string();
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int in = open(enter.c_str(), O_RDONLY);
    const int to = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0644);
    if (in < 0 || to < 0 || dup2(in, 0) < 0 || dup2(to, 1) < 0 || chdir(dir.c_str()) != 0 ||
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
      _exit(127);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  long peak = -1;
  int status = 0;
  bool options_set = false;
  while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
    int deliver = 0;
    if (!options_set && WSTOPSIG(status) == SIGTRAP) {  // stopped at the exec
      ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
      options_set = true;
    } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      std::ifstream proc("/proc/" + std::to_string(pid) + "/status");
      std::string line;
      while (std::getline(proc, line)) {
        if (line.rfind("VmHWM:", 0) == 0) peak = std::atol(line.c_str() + 6);
      }
    } else {
      deliver = WSTOPSIG(status);
    }
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
  }
  return peak;
}

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const std::size_t n = times.size();
  return n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

struct Options {
  int runs = 9;
  bool lower = false;
  bool no_index = false;
  std::string to = "null";
  std::string volscribe = VOLSCRIBE_BIN;
  std::string keep;
};

// Reads the options, setting the CD's shape in AREAS and FILES_PER_AREA;
// false, having said why, on an argument it does not know or a shape out of
// range.
bool read_options(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      o->runs = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--tree") == 0) {
      AREAS = 500;
      FILES_PER_AREA = 200;
      o->lower = true;
    } else if (std::strcmp(argv[i], "--areas") == 0 && i + 1 < argc) {
      AREAS = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--files") == 0 && i + 1 < argc) {
      FILES_PER_AREA = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--lower-case-disc") == 0) {
      o->lower = true;
    } else if (std::strcmp(argv[i], "--no-index") == 0) {
      o->no_index = true;
    } else if (std::strcmp(argv[i], "--to") == 0 && i + 1 < argc &&
               (std::strcmp(argv[i + 1], "null") == 0 || std::strcmp(argv[i + 1], "file") == 0 ||
                std::strcmp(argv[i + 1], "pty") == 0)) {
      o->to = argv[++i];
    } else if (std::strcmp(argv[i], "--volscribe") == 0 && i + 1 < argc) {
      o->volscribe = fs::absolute(argv[++i]).string();
    } else if (std::strcmp(argv[i], "--keep") == 0 && i + 1 < argc) {
      o->keep = argv[++i];
    } else {
      std::fputs("usage: volscribe_bench [--runs N] [--tree] [--areas N --files N] "
                 "[--lower-case-disc] [--no-index] [--to null|file|pty] [--volscribe BIN] "
                 "[--keep DIR]\n",
                 stderr);
      return false;
    }
  }
  if (o->runs < 1) o->runs = 1;
  if (AREAS < 1 || AREAS > 9999 || FILES_PER_AREA < 1 || FILES_PER_AREA > 9999) {
    std::fputs("volscribe_bench: 1 to 9999 areas of 1 to 9999 files\n", stderr);
    return false;
  }
  return true;
}

// Makes the synthetic CD and its BBS directory, and names the CD as drive X:.
fs::path make_bench_cd(const Options& o) {
  fs::path root;
  if (o.keep.empty()) {
    std::string pattern = (fs::temp_directory_path() / "volscribe-bench-XXXXXX").string();
    root = mkdtemp(pattern.data());
  } else {
    root = fs::absolute(o.keep);
    fs::remove_all(root);
  }
  std::printf("making the synthetic CD: %d areas of %d files%s in %s\n", AREAS, FILES_PER_AREA,
              o.lower ? " (lower-case names on the disc)" : "", root.c_str());
  make_cd(root, o.lower);
  // The index is built under a work name and then put in place: a directory
  // at both names leaves volscribe without an index to write.
  if (o.no_index) {
    fs::create_directories(root / "CAT" / "BENCH.idx");
    fs::create_directories(root / "CAT" / "BENCH.idx.new");
  }
  setenv("DOS_DRIVE_X", (root / "cd").c_str(), 1);
  return root;
}

// Where the programs' standard output goes: /dev/null, a file, or the
// console's pseudo-terminal, opened here.
bool open_output(const Options& o, const fs::path& root, Console* console, std::string* out) {
  *out = "/dev/null";
  if (o.to == "file") *out = (root / "transcript.out").string();
  if (o.to == "pty") {
    if (!open_console(console)) {
      std::fprintf(stderr, "volscribe_bench: cannot open a pseudo-terminal\n");
      return false;
    }
    *out = console->slave_name;
  }
  std::printf("standard output to %s\n", o.to == "null" ? "/dev/null" : o.to == "file" ? "a file" : "a pseudo-terminal");
  return true;
}

struct Times {
  std::vector<double> vol, loop, floor;
};

// The three programs in turns, run after run.
bool time_runs(const Options& o, const fs::path& root, const std::string& out, Times* t) {
  for (int r = 0; r < o.runs; ++r) {
    const Measure v = run(root, {o.volscribe, "BENCH"}, out);
    const Measure l = run(root, {LOOP_BIN, "CAT", "BENCH"}, out);
    const Measure f = run(root, {FLOOR_BIN, "CAT", "BENCH"}, out);
    // Without an index volscribe says "Cannot create" and ends with status 1.
    if (v.status != (o.no_index ? 1 : 0) || l.status != 0 || f.status != 0) {
      std::fprintf(stderr, "a run failed: volscribe %d, loop %d, reference %d\n", v.status,
                   l.status, f.status);
      return false;
    }
    std::printf("run %d: volscribe %.3f s, loop %.3f s, reference %.3f s\n", r + 1, v.seconds,
                l.seconds, f.seconds);
    t->vol.push_back(v.seconds);
    t->loop.push_back(l.seconds);
    t->floor.push_back(f.seconds);
  }
  return true;
}

// Each program's peak memory, from one more run of it, and the table.
void print_table(const Options& o, const fs::path& root, const std::string& out, const Times& t) {
  const double files = static_cast<double>(AREAS) * FILES_PER_AREA;
  const long vol_peak = peak_kib(root, {o.volscribe, "BENCH"}, out);
  const long loop_peak = peak_kib(root, {LOOP_BIN, "CAT", "BENCH"}, out);
  const long floor_peak = peak_kib(root, {FLOOR_BIN, "CAT", "BENCH"}, out);
  const double vol = median(t.vol), loop = median(t.loop), floor = median(t.floor);
  std::printf("\n%-10s %14s %14s %12s\n", "program", "median time s", "files/s", "peak KiB");
  std::printf("%-10s %14.3f %14.0f %12ld\n", "volscribe", vol, files / vol, vol_peak);
  std::printf("%-10s %14.3f %14.0f %12ld\n", "loop", loop, files / loop, loop_peak);
  std::printf("%-10s %14.3f %14.0f %12ld\n", "reference", floor, files / floor, floor_peak);
  std::printf("volscribe / loop (the floor): %.2fx; volscribe / reference: %.2fx (medians of %d runs)\n",
              vol / loop, vol / floor, o.runs);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!read_options(argc, argv, &o)) return 2;
  const fs::path root = make_bench_cd(o);
  Console console;
  std::string out;
  Times t;
  if (!open_output(o, root, &console, &out) || !time_runs(o, root, out, &t)) {
    close_console(&console);
    return 1;
  }
  print_table(o, root, out, t);
  close_console(&console);
  if (o.keep.empty()) fs::remove_all(root);
  return 0;
}
