#include "vantrel/queue_list.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/ascii_case.h"
#include "common/visible_text.h"
#include "catalog/request_line.h"
#include "platform/dos/dos_stat.h"
#include "platform/dos/dos_stream.h"

namespace {

struct CdQueue {
  std::string base, title;  // title empty for a CD cdrom.cfg does not name
  std::vector<std::string> waiting;
  std::vector<std::string> dropped;
};

const char* parse_problem(RequestParse p) {
  switch (p) {
    case RequestParse::NoFileName: return "the area or the file name is missing";
    case RequestParse::FileNameTooLong: return "the file name is too long";
    case RequestParse::ControlByte: return "it holds a control byte";
    case RequestParse::NoBlank:
    case RequestParse::Ok: break;
  }
  return "it is no request";
}


CdQueue* queue_of(std::vector<CdQueue>* cds, std::string_view base) {
  for (CdQueue& q : *cds)
    if (ascii_iequal(q.base, base)) return &q;
  cds->push_back({std::string(base), "", {}, {}});
  return &cds->back();
}

}  // namespace

bool list_queue(const CdromConfig& cfg, const char* only_cd, FILE* out) {
  std::vector<CdQueue> cds;
  for (int i = 0; i < cfg.cd_count; ++i) {
    const CdromEntry& e = cfg.entries[i];
    std::string title = std::string(e.base_name) + " (" + e.label + (e.online ? ", ONLINE" : "") +
                        " in drive " + e.drive + ")";
    cds.push_back({e.base_name, title, {}, {}});
  }
  DosStat st;
  const char* path = !dos_stat("request.dat", &st) && dos_stat("request.new", &st) ? "request.new" : "request.dat";
  DosStream* queue = dos_fopen(path, "rb");
  if (queue == nullptr && errno != ENOENT) {
    std::fprintf(stderr, "vantrel: cannot read %s: %s\n", path, std::strerror(errno));
    return false;
  }
  std::vector<std::string> no_request;
  std::string line;
  while (queue != nullptr && read_request_line(queue, &line)) {
    std::string_view first;
    if (!request_first_field(line, &first)) {
      if (!line.empty()) no_request.push_back(visible_text(line));
      continue;
    }
    CdQueue* q = queue_of(&cds, first);
    RequestLine req;
    const RequestParse parsed = parse_request_line(line, &req);
    if (parsed == RequestParse::Ok)
      q->waiting.push_back(std::to_string(req.lib) + " " + visible_text(req.file) + " for " + visible_text(req.user));
    else
      q->dropped.push_back(visible_text(line) + " (" + parse_problem(parsed) + ")");
  }
  const bool read = queue == nullptr || !dos_ferror(queue);
  if (queue != nullptr) dos_fclose(queue);
  if (!read) {
    std::fprintf(stderr, "vantrel: cannot read %s: %s\n", path, std::strerror(errno));
    return false;
  }
  for (const CdQueue& q : cds) {
    if (only_cd != nullptr && !ascii_iequal(q.base, only_cd)) continue;
    const std::string title = q.title.empty() ? visible_text(q.base) + " (not in cdrom.cfg)" : q.title;
    std::fprintf(out, "%zu waiting for %s\n", q.waiting.size(), title.c_str());
    for (const std::string& w : q.waiting) std::fprintf(out, "  %s\n", w.c_str());
    for (const std::string& d : q.dropped)
      std::fprintf(out, "  dropped by the next pass: %s\n", d.c_str());
  }
  if (only_cd == nullptr)
    for (const std::string& n : no_request) std::fprintf(out, "Dropped by any pass (no blank): %s\n", n.c_str());
  return true;
}
