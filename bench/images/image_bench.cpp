// The image drive's benchmark: the synthetic CD of 20,000 files
// (synthetic_cd.h) unpacked in a folder and as an ISO 9660 image made by
// xorriso, each named by DOS_DRIVE_X in turn.
//
//   volscribe  builds the CD's catalogue from the folder and from the image,
//              taking turns; the two catalogues (.dat and .idx) must be byte
//              for byte the same
//   orbmail    one pass of 1,000 orders of files drawn at random (no file
//              twice), under the stand-in BBS, from the folder and from the
//              image in turns; each pass starts from the same catalogue,
//              queue and empty temporary directory, and every copy must
//              hold the bytes of the file ordered
//
// Prints each side's median wall time and CPU time (user and system, of
// the program and what it started) and the ratios image / folder.
//
// usage: image_bench [--runs N] [--orders N] [--areas N --per-area N]
//                    [--image-kind plain|joliet|rockridge] [--to null|file] [--keep DIR]
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/images/synthetic_cd.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Measure {
  double seconds = 0;
  double cpu = 0;  // the program's user and system time, its children's included
  int status = -1;
};

// Runs argv in dir with input on standard input, standard output on out and
// standard error on err, and drive X: on drive.
Measure run(const fs::path& dir, const std::vector<std::string>& argv, const std::string& input,
            const std::string& out, const std::string& err, const std::string& drive) {
  const std::string in = (dir / ".input").string();
  std::ofstream(in) << input;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  setenv("DOS_DRIVE_X", drive.c_str(), 1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  Measure m;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    int status = 0;
    struct rusage use {};
    wait4(pid, &status, 0, &use);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
            static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  fs::current_path(previous);
  posix_spawn_file_actions_destroy(&actions);
  return m;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A BBS directory for one side: the CD's cdrom.cfg and area list.
fs::path make_bbs(const fs::path& from, const fs::path& to) {
  fs::create_directories(to / "CAT");
  fs::copy_file(from / "cdrom.cfg", to / "cdrom.cfg");
  fs::copy_file(from / "CAT" / "BENCH.dir", to / "CAT" / "BENCH.dir");
  return to;
}

struct Order {
  int area;
  int file;
};

// Lays out a pass: the catalogue as built, the queue, no copies, no mails,
// no copy number, no progress of an earlier pass.
void reset_pass(const fs::path& bbs, const fs::path& catalogue, const std::string& queue) {
  for (const char* d : {"temp", "spool"}) {
    fs::remove_all(bbs / d);
    fs::create_directories(bbs / d);
  }
  fs::remove(bbs / "cd.num");
  fs::remove(bbs / "request.new");
  fs::remove(bbs / "request.srv");
  for (const char* f : {"BENCH.dat", "BENCH.idx", "BENCH.vol"}) {
    fs::remove(bbs / "CAT" / f);
    if (fs::exists(catalogue / f)) fs::copy_file(catalogue / f, bbs / "CAT" / f);
  }
  std::ofstream(bbs / "request.dat", std::ios::binary) << queue;
}

// Every order served into its copy CD00000, CD00001, ... in queue order.
bool copies_hold_the_files(const fs::path& bbs, const std::vector<Order>& orders) {
  for (std::size_t i = 0; i < orders.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "CD%05zu", i);
    const std::vector<unsigned char> want = cd_file_bytes(orders[i].area, orders[i].file);
    if (read_file(bbs / "temp" / name) != std::string(want.begin(), want.end())) {
      std::fprintf(stderr, "image_bench: %s in %s is not %s\n", name, bbs.c_str(),
                   cd_file_name(orders[i].area, orders[i].file).c_str());
      return false;
    }
  }
  return true;
}

struct Options {
  SyntheticCd cd;
  int runs = 9;
  int order_count = 1000;
  std::string kind = "plain", to = "null", keep;
};

// False, having said how to call the program, on an argument it does not know.
bool read_options(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) o->runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--orders" && i + 1 < argc) o->order_count = std::max(1, std::atoi(argv[++i]));
    else if (a == "--areas" && i + 1 < argc) o->cd.areas = std::clamp(std::atoi(argv[++i]), 1, 99);
    else if (a == "--per-area" && i + 1 < argc) o->cd.files_per_area = std::clamp(std::atoi(argv[++i]), 1, 9999);
    else if (a == "--image-kind" && i + 1 < argc && !cd_image_extensions(argv[i + 1]).empty()) o->kind = argv[++i];
    else if (a == "--to" && i + 1 < argc && (std::strcmp(argv[i + 1], "null") == 0 || std::strcmp(argv[i + 1], "file") == 0))
      o->to = argv[++i];
    else if (a == "--keep" && i + 1 < argc) o->keep = argv[++i];
    else {
      std::fputs("usage: image_bench [--runs N] [--orders N] [--areas N --per-area N] "
                 "[--image-kind plain|joliet|rockridge] [--to null|file] [--keep DIR]\n", stderr);
      return false;
    }
  }
  return true;
}

// Where everything lives: the CD as a folder and as an image, and a BBS
// directory for each side with where its transcript goes.
struct Sides {
  fs::path root, folder, on_folder, on_image;
  std::string image, out_folder, out_image;
};

// Makes the synthetic CD, its image and the two BBS directories.
bool prepare(const Options& o, Sides* s) {
  if (o.keep.empty()) {
    std::string pattern = (fs::temp_directory_path() / "image-bench-XXXXXX").string();
    s->root = mkdtemp(pattern.data());
  } else {
    s->root = fs::absolute(o.keep);
    fs::remove_all(s->root);
    fs::create_directories(s->root);
  }
  std::printf("making the synthetic CD: %d areas of %d files, a %s image, in %s\n", o.cd.areas, o.cd.files_per_area,
              o.kind.c_str(), s->root.c_str());
  s->folder = s->root / "cd";
  s->image = (s->root / "disc.iso").string();
  if (!make_cd_folder(o.cd, s->folder.string(), (s->root / "setup").string()) ||
      !make_cd_image(s->folder.string(), s->image, cd_image_extensions(o.kind))) {
    std::fputs("image_bench: cannot make the CD or its image (is xorriso installed?)\n", stderr);
    return false;
  }
  std::printf("image: %.1f MiB\n", static_cast<double>(fs::file_size(s->image)) / (1 << 20));
  s->on_folder = make_bbs(s->root / "setup", s->root / "folder");
  s->on_image = make_bbs(s->root / "setup", s->root / "image");
  s->out_folder = o.to == "file" ? (s->on_folder / "transcript.out").string() : "/dev/null";
  s->out_image = o.to == "file" ? (s->on_image / "transcript.out").string() : "/dev/null";
  return true;
}

// Each side's wall and CPU times, one of each a run.
struct Timings {
  std::vector<double> folder, image, folder_cpu, image_cpu;
  void add(const Measure& f, const Measure& i) {
    folder.push_back(f.seconds);
    image.push_back(i.seconds);
    folder_cpu.push_back(f.cpu);
    image_cpu.push_back(i.cpu);
  }
};

// volscribe, the folder and the image in turns; the two catalogues must
// come out the same.
bool time_volscribe(const Options& o, const Sides& s, Timings* t) {
  for (int r = 0; r < o.runs; ++r) {
    const Measure f = run(s.on_folder, {VOLSCRIBE_BIN, "BENCH"}, "\n", s.out_folder,
                          (s.on_folder / "err.out").string(), s.folder.string());
    const Measure i =
        run(s.on_image, {VOLSCRIBE_BIN, "BENCH"}, "\n", s.out_image, (s.on_image / "err.out").string(), s.image);
    if (f.status != 0 || i.status != 0) {
      std::fprintf(stderr, "image_bench: volscribe failed: folder %d, image %d (see %s)\n", f.status, i.status,
                   (s.on_image / "err.out").c_str());
      return false;
    }
    std::printf("volscribe run %d: folder %.3f s, image %.3f s\n", r + 1, f.seconds, i.seconds);
    t->add(f, i);
  }
  for (const char* f : {"BENCH.dat", "BENCH.idx"}) {
    if (read_file(s.on_folder / "CAT" / f) != read_file(s.on_image / "CAT" / f)) {
      std::fprintf(stderr, "image_bench: %s from the image differs from the folder's\n", f);
      return false;
    }
  }
  std::printf("catalogues from the folder and the image: byte for byte the same\n");
  return true;
}

// The orders: files drawn at random, none twice, the same for both sides,
// and the queue that asks for them.
std::vector<Order> draw_orders(const SyntheticCd& cd, int total, int order_count, std::string* queue) {
  std::vector<int> all(static_cast<std::size_t>(total));
  for (int n = 0; n < total; ++n) all[static_cast<std::size_t>(n)] = n;
  std::mt19937 rng(1000);
  std::shuffle(all.begin(), all.end(), rng);
  std::vector<Order> orders;
  for (int n = 0; n < order_count; ++n) {
    const int k = all[static_cast<std::size_t>(n)];
    const Order o{k / cd.files_per_area, k % cd.files_per_area};
    orders.push_back(o);
    *queue += "BENCH " + std::to_string(o.area + 1) + " " + cd_file_name(o.area, o.file) + " Joe User\r\n";
  }
  return orders;
}

// orbmail passes, the folder and the image in turns, each from the
// catalogue volscribe built on its side; every order must be served.
bool time_orbmail(const Options& o, const Sides& s, int order_count, const std::string& queue, Timings* t) {
  const fs::path built_folder = s.root / "built-folder", built_image = s.root / "built-image";
  fs::copy(s.on_folder / "CAT", built_folder);
  fs::copy(s.on_image / "CAT", built_image);
  const std::string served = "BENCH: " + std::to_string(order_count) + " served, 0 not found, 0 kept, 0 dropped";
  for (int r = 0; r < o.runs; ++r) {
    Measure m[2];
    for (int side = 0; side < 2; ++side) {
      const fs::path bbs = side == 0 ? s.on_folder : s.on_image;
      reset_pass(bbs, side == 0 ? built_folder : built_image, queue);
      m[side] = run(bbs,
                    {VANTREL_BIN, "--user", "Sysop", "--temp", "temp\\", "--spool", "spool", "--pause", "0", "--",
                     ORBMAIL_BIN},
                    "1\nq\n", side == 0 ? s.out_folder : s.out_image, (bbs / "err.out").string(),
                    side == 0 ? s.folder.string() : s.image);
      if (m[side].status != 0 || read_file(bbs / "err.out").find(served) == std::string::npos) {
        std::fprintf(stderr, "image_bench: the orbmail pass from the %s did not serve every order (status %d):\n%s",
                     side == 0 ? "folder" : "image", m[side].status, read_file(bbs / "err.out").c_str());
        return false;
      }
    }
    std::printf("orbmail pass %d: folder %.3f s, image %.3f s\n", r + 1, m[0].seconds, m[1].seconds);
    t->add(m[0], m[1]);
  }
  return true;
}

void print_table(const Timings& v, const Timings& o, int total, int order_count, int runs) {
  std::printf("\n| program | folder s | image s | image / folder | folder CPU s | image CPU s | image / folder CPU |\n"
              "|---|---:|---:|---:|---:|---:|---:|\n");
  std::printf("| volscribe, %d files | %.3f | %.3f | %.2fx | %.3f | %.3f | %.2fx |\n", total, median(v.folder),
              median(v.image), median(v.image) / median(v.folder), median(v.folder_cpu), median(v.image_cpu),
              median(v.image_cpu) / median(v.folder_cpu));
  std::printf("| orbmail, %d orders | %.3f | %.3f | %.2fx | %.3f | %.3f | %.2fx |\n", order_count, median(o.folder),
              median(o.image), median(o.image) / median(o.folder), median(o.folder_cpu), median(o.image_cpu),
              median(o.image_cpu) / median(o.folder_cpu));
  std::printf("(medians of %d runs each, sides taking turns; CPU: user and system time of the programs)\n", runs);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!read_options(argc, argv, &o)) return 2;
  const int total = o.cd.areas * o.cd.files_per_area;
  const int order_count = std::min(o.order_count, total);
  Sides s;
  if (!prepare(o, &s)) return 1;
  Timings volscribe, orbmail;
  if (!time_volscribe(o, s, &volscribe)) return 1;
  std::string queue;
  const std::vector<Order> orders = draw_orders(o.cd, total, order_count, &queue);
  if (!time_orbmail(o, s, order_count, queue, &orbmail)) return 1;
  if (!copies_hold_the_files(s.on_folder, orders) || !copies_hold_the_files(s.on_image, orders)) return 1;
  std::printf("every copy from the folder and the image holds the file ordered\n");
  print_table(volscribe, orbmail, total, order_count, o.runs);
  if (o.keep.empty()) fs::remove_all(s.root);
  return 0;
}
