#include "cdweb/receipt_service.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "cdweb/cp437.h"
#include "cdweb/dos_lock.h"
#include "cdweb/html.h"
#include "common/ascii_case.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_path.h"

namespace {

const CdromEntry* cd_named(const CdromConfig& cfg, const std::string& base) {
  for (int i = 0; i < cfg.cd_count; ++i)
    if (ascii_iequal(cfg.entries[i].base_name, base)) return &cfg.entries[i];
  return nullptr;
}

// The log's entries from the oldest of the orders on.
std::vector<LoggedOrder> log_after(const std::vector<WebOrder>& alike, const WebOrder& order) {
  int64_t from = order.log_offset;
  for (const WebOrder& o : alike) from = std::min(from, o.log_offset);
  std::vector<LoggedOrder> log;
  int64_t end = 0;
  std::lock_guard<std::mutex> hold(dos_lock());
  read_order_log(ORDER_LOG, from, &log, &end);
  return log;
}

void common_headers(Download* d) {
  d->headers.emplace_back("Accept-Ranges", "bytes");
  d->headers.emplace_back("X-Content-Type-Options", "nosniff");
  d->headers.emplace_back("Cache-Control", "private, no-store");
}

void fail(Download* d, int status, const std::string& message) {
  d->status = status;
  d->message = message;
}

// The status and headers for the range asked of a file now open.
void ready(Download* d, const std::string& name, const std::string& range_header) {
  d->range = parse_byte_range(range_header, d->file.size);
  d->headers.emplace_back("Content-Type", "application/octet-stream");
  d->headers.emplace_back("Content-Disposition", content_disposition(name));
  if (d->range.kind == RangeKind::Unsatisfiable) {
    d->headers.emplace_back("Content-Range", content_range(d->range, d->file.size));
    sent_file_close(&d->file);
    fail(d, 416, "The range asked for lies beyond the end of the file.");
    return;
  }
  if (d->range.kind == RangeKind::Part) {
    d->status = 206;
    d->headers.emplace_back("Content-Range", content_range(d->range, d->file.size));
  } else {
    d->status = 200;
    d->range = {RangeKind::Whole, 0, d->file.size - 1};
  }
}

std::string shown(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

bool temp_dir_host(const ReceiptSettings& settings, std::string* host) {
  std::lock_guard<std::mutex> hold(dos_lock());
  if (!dos_host_path(settings.temp_dir.c_str(), host)) return false;
  while (host->size() > 1 && host->back() == '/') host->pop_back();
  return true;
}

ReceiptView receipt_view(ReceiptStore* store, const CdromConfig& cfg, const ReceiptSettings& settings,
                         const WebOrder& order, const std::string& receipt_href, std::time_t now,
                         const WaitingCount& waiting) {
  ReceiptView v;
  v.order = order;
  v.retention_days = settings.retention_days;
  const std::vector<WebOrder> alike = receipts_alike(store, order);
  v.status = receipt_status(order, alike, log_after(alike, order));
  if (const CdromEntry* cd = cd_named(cfg, order.cd)) {
    v.cd_label = cd->label;
    v.disc_online = cd->online != 0;
  }
  if (v.status.state == ReceiptState::Waiting && waiting) v.waiting = static_cast<int>(waiting(order.cd));
  if (v.status.state == ReceiptState::Served) {
    std::time_t settled = now;
    order_time_value(v.status.entry.time, &settled);
    v.past_retention = now - settled >= static_cast<std::time_t>(settings.retention_days) * 86400;
    std::string temp;
    int fd = -1;
    v.copy = temp_dir_host(settings, &temp) ? open_served_copy(temp, v.status.entry, &fd, &v.copy_size)
                                            : CopyState::Unreadable;
    if (fd >= 0) close(fd);
    if (v.copy == CopyState::Ready) v.download_href = receipt_href + "/download";
  }
  return v;
}

bool sweep_copies(const ReceiptSettings& settings, std::time_t now) {
  std::string temp;
  std::vector<std::string> removed;
  if (!temp_dir_host(settings, &temp) || !sweep_expired_copies(temp, settings.retention_days, now, &removed)) {
    std::fprintf(stderr, "cdweb: cannot look for expired copies in %s\n", settings.temp_dir.c_str());
    return false;
  }
  for (const std::string& name : removed)
    std::fprintf(stderr, "cdweb: removed %s, served more than %d days ago\n", name.c_str(), settings.retention_days);
  return true;
}

Download copy_download(ReceiptStore* store, const ReceiptSettings& settings, const std::string& token,
                       const std::string& range_header) {
  Download d;
  common_headers(&d);
  WebOrder order;
  if (!receipts_find(store, token, &order)) {
    fail(&d, 404, "There is no such receipt.");
    return d;
  }
  const std::vector<WebOrder> alike = receipts_alike(store, order);
  const ReceiptStatus status = receipt_status(order, alike, log_after(alike, order));
  if (status.state != ReceiptState::Served) {
    fail(&d, 404, "The order has not been served.");
    return d;
  }
  std::string temp;
  int fd = -1;
  int64_t size = 0;
  const CopyState state =
      temp_dir_host(settings, &temp) ? open_served_copy(temp, status.entry, &fd, &size) : CopyState::Unreadable;
  if (state != CopyState::Ready) {
    fail(&d, state == CopyState::Unreadable ? 503 : 410,
         state == CopyState::Unreadable ? "The copy cannot be read just now." : "The copy is gone.");
    return d;
  }
  d.file = {fd, false, size};
  ready(&d, order.file, range_header);
  if (d.status == 200 || d.status == 206)
    std::fprintf(stderr, "cdweb: download of %s (%s %s %s for %s) bytes %lld-%lld of %lld\n", status.entry.copy.c_str(),
                 shown(order.cd).c_str(), order.area.c_str(), shown(order.file).c_str(), shown(order.user).c_str(),
                 static_cast<long long>(d.range.first), static_cast<long long>(d.range.last),
                 static_cast<long long>(size));
  return d;
}

Download disc_download(const CdromEntry& cd, const FileRecord& rec, const std::string& range_header) {
  Download d;
  common_headers(&d);
  std::string why;
  bool refused = false;
  int handle = -1;
  int64_t size = 0;
  {
    std::lock_guard<std::mutex> hold(dos_lock());
    if (!disc_is_reachable(cd)) {
      fail(&d, 404, "The disc is not in a drive: order the file instead.");
      return d;
    }
    handle = open_disc_file(cd, rec, &why, &refused);
    if (handle >= 0) {
      size = dos_seek(handle, 0, DosSeek::End);
      if (size < 0) {
        dos_close(handle);
        handle = -1;
      }
    }
  }
  if (handle < 0) {
    fail(&d, refused ? 403 : 503,
         refused ? "This file cannot be downloaded from the disc." : "The file cannot be read from the disc just now.");
    std::fprintf(stderr, "cdweb: download of %s refused: %s\n", shown(disc_file_path(cd, rec)).c_str(), why.c_str());
    return d;
  }
  d.file = {handle, true, size};
  const std::string name(rec.name, strnlen(rec.name, sizeof rec.name));
  ready(&d, name, range_header);
  if (d.status == 200 || d.status == 206)
    std::fprintf(stderr, "cdweb: download of %s bytes %lld-%lld of %lld, from the disc\n",
                 shown(disc_file_path(cd, rec)).c_str(), static_cast<long long>(d.range.first),
                 static_cast<long long>(d.range.last), static_cast<long long>(size));
  return d;
}

std::string content_disposition(const std::string& name_cp437) {
  std::string plain;
  for (unsigned char c : name_cp437)
    plain += c < 0x20 || c >= 0x7F || c == '"' || c == '\\' || c == '/' || c == ';' ? '_' : static_cast<char>(c);
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + url_encode(cp437_to_utf8(name_cp437));
}

bool gate_enter(DownloadGate* gate) {
  if (gate->busy.fetch_add(1) < gate->limit) return true;
  gate->busy.fetch_sub(1);
  return false;
}

void gate_leave(DownloadGate* gate) { gate->busy.fetch_sub(1); }
