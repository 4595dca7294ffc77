// The mailer's benchmark: one pass of orbmail under the stand-in BBS over a
// queue of N orders for one CD, against the floor program (orbmail_floor)
// copying the same files into a temporary directory with a commit of each
// copy and of the directory, and storing each mail as the BBS does, for
// each queue size asked for. Sides take turns; each figure is the median of
// the rounds.
//
// usage: orbmail_bench [--orders N,N,...] [--rounds R] [--dir DIR] [--orbmail BIN] [--vantrel BIN]
//   --orders  queue sizes (default 100,300,1000,10000)
//   --rounds  rounds of each side at each size (default 3)
//   --dir     where the CD, the catalogue and the runs go (default a new
//             directory under the current one: the disk the figures are
//             for, not a memory file system)
//   --orbmail run this orbmail (one built from another commit, say)
//   --vantrel run the pass under this stand-in BBS
//
// The CD has 1,000 files in 10 areas, 1 to 32 KiB each (16.5 KiB on
// average), listed as a shareware CD lists them and catalogued by volscribe;
// the orders go through its files in turn.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int AREAS = 10;
constexpr int FILES_PER_AREA = 100;

struct Options {
  std::vector<long> orders = {100, 300, 1000, 10000};
  int rounds = 3;
  std::string dir;
  std::string orbmail = ORBMAIL_BIN;
  std::string vantrel = VANTREL_BIN;
};

void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string file_name(int area, int i) {
  char name[16];
  std::snprintf(name, sizeof name, "F%02d%04d.ZIP", area, i);
  return name;
}

// 1 to 32 KiB, spread evenly by a fixed sequence.
std::size_t file_size(int area, int i) {
  const unsigned x = static_cast<unsigned>(area * 7919 + i * 104729) % 32768u;
  return 1024 + x * 31 / 32;
}

// The disc, its area list and catalogue in dir/clean, built once.
bool make_cd(const std::string& dir) {
  const fs::path root = fs::path(dir) / "clean";
  put(root / "cdrom.cfg", "CAT\r\n\r\n\r\n1\r\nBench Disc\r\nBENCH\r\nONLINE\r\nF:\r\n");
  std::string area_list = std::to_string(AREAS) + "\r\n";
  for (int a = 1; a <= AREAS; ++a) {
    char area_dir[16];
    std::snprintf(area_dir, sizeof area_dir, "AREA%02d", a);
    area_list += std::to_string(a) + "\r\nArea " + std::to_string(a) + "\r\nE:\\" + area_dir + "\\FILES.BBS\r\nE:\\" +
                 area_dir + "\r\n";
    std::string listing;
    for (int i = 0; i < FILES_PER_AREA; ++i) {
      const std::string name = file_name(a, i);
      std::string bytes(file_size(a, i), '\0');
      for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>((k * 131 + i) & 0xFF);
      put(fs::path(dir) / "disc" / area_dir / name, bytes);
      listing += name + std::string(14 - name.size(), ' ') + "[0] Shareware number " + std::to_string(i) +
                 " of area " + std::to_string(a) + "\r\n                               | its second line\r\n";
    }
    put(fs::path(dir) / "disc" / area_dir / "FILES.BBS", listing);
  }
  put(root / "CAT" / "BENCH.dir", area_list);
  const std::string disc = "DOS_DRIVE_E=" + (fs::path(dir) / "disc").string();
  // volscribe asks for the disc: one empty line confirms it.
  const std::string cmd = "cd '" + root.string() + "' && printf '\\n' | " + disc + " '" + VOLSCRIBE_BIN +
                          "' BENCH >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0 || !fs::exists(root / "CAT" / "BENCH.idx")) {
    std::fprintf(stderr, "orbmail_bench: volscribe could not build the catalogue in %s\n", root.c_str());
    return false;
  }
  return true;
}

// The order k of a queue: the files in turn.
void order(long k, int* area, int* file) {
  *area = static_cast<int>(k % AREAS) + 1;
  *file = static_cast<int>((k / AREAS) % FILES_PER_AREA);
}

// A fresh BBS in dir/run: the catalogue as built, an empty temporary
// directory, and a queue of n orders.
fs::path fresh_bbs(const std::string& dir, long n) {
  const fs::path run = fs::path(dir) / "run";
  fs::remove_all(run);
  fs::create_directories(run / "temp");
  fs::copy(fs::path(dir) / "clean", run, fs::copy_options::recursive);
  std::string queue;
  for (long k = 0; k < n; ++k) {
    int area = 0, file = 0;
    order(k, &area, &file);
    queue += "BENCH " + std::to_string(area) + " " + file_name(area, file) + " User " + std::to_string(k) + "\r\n";
  }
  put(run / "request.dat", queue);
  return run;
}

// Runs argv in cwd with extra environment, its standard output and error
// into one pipe; calls seen(text so far) as output arrives. The exit status.
template <typename Seen>
int run(const std::vector<std::string>& argv, const fs::path& cwd, const std::vector<std::string>& env,
        const std::string& input, Seen seen) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  const fs::path in_file = cwd / "bench.input";
  put(in_file, input);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), env.begin(), env.end());
  std::vector<char*> envp, args;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (std::string& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    const int in = ::open(in_file.c_str(), O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(out[0]);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t got = ::read(out[0], buf, sizeof buf);
    if (got <= 0) break;
    text.append(buf, static_cast<std::size_t>(got));
    seen(text);
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One pass over n orders: seconds from "Checking" to the pass's figures.
double time_pass(const Options& o, long n) {
  const fs::path run_dir = fresh_bbs(o.dir, n);
  const std::string disc = (fs::path(o.dir) / "disc").string();
  Clock::time_point start{}, end{};
  bool started = false, ended = false;
  const std::string figures = "orbmail: BENCH: " + std::to_string(n) + " served";
  std::string all;
  const int status = run({o.vantrel, "--pause", "0", "--temp", "temp\\", "--spool", "spool", "--user", "Sysop", "--",
                          o.orbmail},
                         run_dir, {"DOS_DRIVE_F=" + disc}, "1\nq\n", [&](const std::string& text) {
                           if (!started && text.find("Checking Bench Disc") != std::string::npos) {
                             start = Clock::now();
                             started = true;
                           }
                           if (started && !ended && text.find("orbmail: BENCH: ") != std::string::npos) {
                             end = Clock::now();
                             ended = true;
                             all = text;
                           }
                         });
  if (status != 0 || !ended || all.find(figures) == std::string::npos) {
    std::fprintf(stderr, "orbmail_bench: the pass over %ld orders did not serve them all (status %d)\n", n, status);
    std::exit(1);
  }
  return std::chrono::duration<double>(end - start).count();
}

// The floor over the same n orders: the whole run of orbmail_floor.
double time_floor(const Options& o, long n, bool mail) {
  const fs::path run_dir = fs::path(o.dir) / "run";
  fs::remove_all(run_dir);
  fs::create_directories(run_dir / "temp");
  fs::create_directories(run_dir / "spool");
  std::string list;
  for (long k = 0; k < n; ++k) {
    int area = 0, file = 0;
    order(k, &area, &file);
    char area_dir[16];
    std::snprintf(area_dir, sizeof area_dir, "AREA%02d", area);
    list += (fs::path(o.dir) / "disc" / area_dir / file_name(area, file)).string() + "\n";
  }
  put(run_dir / "sources", list);
  std::vector<std::string> argv = {FLOOR_BIN, "sources", "temp", "spool"};
  if (!mail) argv.push_back("--no-mail");
  const Clock::time_point start = Clock::now();
  std::string out;
  const int status = run(argv, run_dir, {}, "", [&](const std::string& text) { out = text; });
  const Clock::time_point end = Clock::now();
  if (status != 0 || out != std::to_string(n) + "\n") {
    std::fprintf(stderr, "orbmail_bench: the floor failed over %ld orders: %s\n", n, out.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(end - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::vector<long> parse_sizes(const char* text) {
  std::vector<long> out;
  std::string s = text;
  std::size_t at = 0;
  while (at <= s.size()) {
    const std::size_t comma = std::min(s.find(',', at), s.size());
    std::string part = s.substr(at, comma - at);
    long scale = 1;
    if (!part.empty() && (part.back() == 'k' || part.back() == 'K')) scale = 1000, part.pop_back();
    const long n = std::atol(part.c_str()) * scale;
    if (n > 0) out.push_back(n);
    at = comma + 1;
  }
  return out;
}

const char* fs_name(const std::string& dir) {
  struct statfs s;
  if (::statfs(dir.c_str(), &s) != 0) return "unknown";
  switch (static_cast<unsigned long>(s.f_type)) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs (commits cost nothing: not a measure)";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794C7630: return "overlayfs";
    default: return "other";
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--orders" && i + 1 < argc) {
      o.orders = parse_sizes(argv[++i]);
    } else if (a == "--rounds" && i + 1 < argc) {
      o.rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--dir" && i + 1 < argc) {
      o.dir = argv[++i];
    } else if (a == "--orbmail" && i + 1 < argc) {
      o.orbmail = argv[++i];
    } else if (a == "--vantrel" && i + 1 < argc) {
      o.vantrel = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: orbmail_bench [--orders N,N,...] [--rounds R] [--dir DIR] [--orbmail BIN] [--vantrel BIN]\n");
      return 2;
    }
  }
  bool made_dir = false;
  if (o.dir.empty()) {
    char pattern[] = "orbmail-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    o.dir = fs::absolute(pattern).string();
    made_dir = true;
  }
  o.dir = fs::absolute(o.dir).string();
  fs::create_directories(o.dir);
  if (!fs::exists(fs::path(o.dir) / "clean" / "CAT" / "BENCH.idx") && !make_cd(o.dir)) return 1;
  std::printf("orbmail pass against its floor in %s (%s), medians of %d rounds\n\n", o.dir.c_str(), fs_name(o.dir),
              o.rounds);
  std::printf("| orders | pass | floor (copies + mails) | floor (copies only) | pass / floor | ms an order: pass, floor |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|\n");
  std::fflush(stdout);
  for (const long n : o.orders) {
    std::vector<double> pass, floor, copies;
    for (int r = 0; r < o.rounds; ++r) {
      pass.push_back(time_pass(o, n));
      floor.push_back(time_floor(o, n, true));
      copies.push_back(time_floor(o, n, false));
    }
    const double p = median(pass), f = median(floor), c = median(copies);
    std::printf("| %ld | %.3f s | %.3f s | %.3f s | %.2fx | %.2f, %.2f |\n", n, p, f, c, p / f, 1000 * p / n,
                1000 * f / n);
    std::fflush(stdout);
  }
  fs::remove_all(fs::path(o.dir) / "run");
  if (made_dir) fs::remove_all(o.dir);
  return 0;
}
