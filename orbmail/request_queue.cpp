#include "orbmail/request_queue.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "bbstask/bbs_calls.h"
#include "bbstask/task.h"
#include "btree/btree.h"
#include "catalog/catalogue_key.h"
#include "catalog/catalogue_paths.h"
#include "catalog/catalogue_switch.h"
#include "catalog/description_file.h"
#include "catalog/request_line.h"
#include "orbmail/copy_file.h"
#include "orbmail/copy_name.h"
#include "orbmail/disc_check.h"
#include "orbmail/notification.h"
#include "orbmail/open_shared.h"
#include "orbmail/order_log.h"
#include "orbmail/pass_progress.h"
#include "platform/dos/dos_stat.h"
#include "platform/dos/dos_stream.h"

namespace {

// What became of one request line of the chosen CD.
enum class Outcome { Served, NotFound, Kept, Dropped };

// The lines of the chosen CD in one pass, by outcome.
struct Tally {
  int served = 0;
  int not_found = 0;
  int kept = 0;
  int dropped = 0;
  int seen() const { return served + not_found + kept + dropped; }
  void count(Outcome o) {
    switch (o) {
      case Outcome::Served: ++served; break;
      case Outcome::NotFound: ++not_found; break;
      case Outcome::Kept: ++kept; break;
      case Outcome::Dropped: ++dropped; break;
    }
  }
};

OrderResult logged_as(Outcome o) {
  constexpr OrderResult AS[] = {OrderResult::Served, OrderResult::NotFound, OrderResult::Kept,
                                OrderResult::Dropped};
  return AS[static_cast<int>(o)];
}

// The three files a pass holds.
struct Pass {
  DosStream* queue;      // request.dat, writers denied
  DosStream* next;       // request.new, exclusive
  DosStream* catalogue;  // the CD's .dat, writers denied
  std::string dat_path;
  std::string idx_path;
  std::string temp_dir;  // ends in a separator
  bool temp_dir_known;   // false when the BBS's system record could not be read
  Tally tally;
  int write_error;       // errno of the first failed write to request.new
  bool (*end_requested)();
  PassProgress progress;  // what this pass and a cut-off one before it have mailed
  QueueDigest next_digest;  // of the bytes written to request.new
  long line_start;       // where the line in hand begins in request.dat
  Tree* index;           // the CD's index, opened at the pass's first order
  TempNames temp_names;  // the temporary directory as the pass sees it
};

const char* reason() { return std::strerror(errno); }

int16_t as_count(int n) { return static_cast<int16_t>(n < INT16_MAX ? n : INT16_MAX); }

// A file name of the record is joined to the area's location: one that could
// name anything outside that directory (a separator, a drive, "." or "..")
// is not a name a listing can give to a file, and is refused.
bool plain_file_name(const char* name) {
  if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return std::strpbrk(name, "\\/:") == nullptr;
}

// The catalogue entry at offset, with a file name the mailer may join to
// its area's location.
bool read_entry(DosStream* dat, int32_t offset, DescriptionEntry* e) {
  return read_description_entry(dat, offset, e) && plain_file_name(e->record.name);
}

// An index whose length is not what its control record says was cut short
// (or holds something else): cbopen refuses it, and the operator is told the
// two lengths. A lookup in it could say "not found" for a file that is
// there, and the order would be dropped.
bool index_is_cut(const std::string& idx_path, std::string* damage) {
  int64_t held = 0, recorded = 0;
  if (index_length(idx_path.c_str(), &held, &recorded) != 1 || held == recorded) return false;
  *damage = "the file holds " + std::to_string(held) + " bytes, its control record " +
            std::to_string(recorded);
  return true;
}

// The file's place on the disc: a location that names a drive gets the
// CD's drive in its stead (and keeps it when the record is written back);
// one without a drive is taken on the CD's drive.
std::string source_path(FileRecord* rec, const char* drive) {
  if (rec->location[0] != '\0' && rec->location[1] == ':') {
    if (drive[0] != '\0') rec->location[0] = drive[0];
    return std::string(rec->location) + "\\" + rec->name;
  }
  return std::string(drive) + rec->location + "\\" + rec->name;
}

void report_copy_failure(CopyResult r, const std::string& source, const std::string& dest,
                         const std::string& why) {
  switch (r) {
    case CopyResult::SourceNotOpened:
      task_printf("Cannot open %s: %s\r", source.c_str(), why.c_str());
      break;
    case CopyResult::SourceRefused:
      task_printf("Cannot copy %s: %s\r", source.c_str(), why.c_str());
      break;
    case CopyResult::DestinationNotOpened:
      task_printf("Cannot open %s: %s\r", dest.c_str(), why.c_str());
      break;
    case CopyResult::ReadFailed: task_printf("Cannot read %s: %s\r", source.c_str(), why.c_str()); break;
    case CopyResult::WriteFailed: task_printf("Cannot write %s: %s\r", dest.c_str(), why.c_str()); break;
    case CopyResult::Copied: break;
  }
}

// Serves one order: copy, mail, then the sent count. The count is raised
// only for a mail the BBS has stored; a mail it refused takes its copy back
// and keeps the order.
Outcome serve_request(Pass& p, const CdromEntry& cd, const RequestLine& req, int32_t offset) {
  DescriptionEntry e;
  if (!read_entry(p.catalogue, offset, &e)) {
    task_printf("Damaged catalogue entry in %s\r", p.dat_path.c_str());
    return Outcome::Kept;
  }
  // The key of area 23 and 0ZDE16.LBR is also that of area 230 and
  // ZDE16.LBR: a record of another area or name is not the file ordered.
  if (!record_is_for(e.record, req.lib, req.file)) {
    task_printf("Not found in %s\r", p.idx_path.c_str());
    return Outcome::NotFound;
  }
  if (!p.temp_dir_known) {
    task_printf("Bad temporary directory '%s': the BBS gave none that can be read\r",
                p.temp_dir.c_str());
    return Outcome::Kept;
  }
  if (p.temp_dir.size() + copy_name_for(0).size() > DESTINATION_MAX) {
    task_printf("Bad temporary directory '%s': with a copy name it may hold at most %zu characters\r",
                p.temp_dir.c_str(), DESTINATION_MAX);
    return Outcome::Kept;
  }
  std::string copy_name;
  std::string dest;
  switch (choose_copy_name(p.temp_dir, &copy_name, &dest, &p.temp_names)) {
    case CopyName::Chosen: break;
    case CopyName::CounterUnreadable:
      task_printf("Cannot read %s: %s\r", CD_NUM_PATH, reason());
      return Outcome::Kept;
    case CopyName::CounterUnwritable:
      task_printf("Cannot write %s: %s\r", CD_NUM_PATH, reason());
      return Outcome::Kept;
    case CopyName::NoFreeName:
      task_printf("No free copy name in %s\r", p.temp_dir.c_str());
      return Outcome::Kept;
  }

  const std::string source = source_path(&e.record, cd.drive);
  task_printf("Copying %s -> %s\r", source.c_str(), dest.c_str());
  std::string why;
  const CopyResult copied = copy_file(source.c_str(), dest.c_str(), &why, true);
  // cd.num is on the disk with its new number before the mail goes out,
  // as the copy is; committed after the copy, so that the copy's commit
  // has already carried the rename.
  const bool counted = commit_copy_counter(&p.temp_names);
  const int counter_error = errno;
  if (copied != CopyResult::Copied) {
    report_copy_failure(copied, source, dest, why);
    return Outcome::Kept;
  }
  if (!counted) {
    task_printf("Cannot write %s: %s\r", CD_NUM_PATH, std::strerror(counter_error));
    dos_delete(dest.c_str());
    return Outcome::Kept;
  }

  task_printf("Sending email to %s\r", req.user.c_str());
  const uint16_t result =
      send_notification({req.user, cd.base_name, req.lib, req.file, copy_name, e.description});
  if (result != MAIL_ACCEPTED) {
    task_printf("The BBS did not store the mail (result %u)\r", static_cast<unsigned>(result));
    dos_delete(dest.c_str());
    return Outcome::Kept;
  }

  // The mail is stored: from now on the order must not be served again,
  // even when this pass is cut off before it replaces the queue.
  const bool told = p.progress.failed;
  if (!progress_sent(&p.progress, p.line_start) && !told)
    task_printf("Cannot write %s: %s\r", REQUEST_SRV, std::strerror(p.progress.error));

  // The raised count is on the disk before the next order is taken.
  ++e.record.sent_count;
  if (!rewrite_file_record(p.catalogue, offset, e.record))
    task_printf("Cannot update '%s': %s\r", p.dat_path.c_str(), reason());
  return Outcome::Served;
}

// Looks one request of the chosen CD up and serves it. False when the
// index cannot be opened or is damaged: the pass must stop.
bool handle_request(Pass& p, const CdromEntry& cd, const std::string& line, Outcome* out) {
  RequestLine req;
  const RequestParse parsed = parse_request_line(line, &req);
  if (parsed != RequestParse::Ok) {
    task_printf("Bad request dropped: %s\r", line.c_str());
    *out = Outcome::Dropped;
    return true;
  }
  task_printf("DIR: %s, LIB: %d, FILE: %s, USER: %s\r", req.dir.c_str(), req.lib,
              req.file.c_str(), req.user.c_str());
  const std::string key = request_key(req.lib, req.file.c_str());
  // The index is opened at the first order and kept for the pass: the
  // mailer only reads it, and no build can replace it while the pass holds
  // the .dat with writers denied.
  if (p.index == nullptr) p.index = cbopen(p.idx_path.c_str(), nullptr);
  Tree* index = p.index;
  if (index == nullptr) {
    std::string damage;
    if (index_is_cut(p.idx_path, &damage))
      task_printf("Damaged catalogue %s: %s\r", p.idx_path.c_str(), damage.c_str());
    else
      task_printf("CBT: Cannot open '%s'\r", p.idx_path.c_str());
    return false;
  }
  int32_t offset = 0;
  const int16_t found = cbfind(index, key.c_str(), catalogue_key_length(key), &offset);
  if (found == CB_FOUND) {
    *out = serve_request(p, cd, req, offset);
  } else if (found == -1) {
    // The index could not be read: the file may well be there. The next
    // order opens the index afresh.
    task_printf("Cannot read '%s'\r", p.idx_path.c_str());
    *out = Outcome::Kept;
    cbclose(index);
    p.index = nullptr;
  } else {
    task_printf("Not found in %s\r", p.idx_path.c_str());
    *out = Outcome::NotFound;
  }
  return true;
}

bool note_write_error(Pass& p) {
  if (p.write_error == 0) p.write_error = errno;
  return false;
}

// Writes the line as the bytes it holds (a NUL included) and a newline.
bool keep_line(Pass& p, const std::string& line) {
  if (dos_fwrite(line.data(), 1, line.size(), p.next) != line.size() || dos_fputs("\n", p.next) < 0)
    return note_write_error(p);
  p.next_digest.add(line.data(), line.size());
  p.next_digest.add("\r\n", 2);
  return true;
}

// Keeps a line longer than any order byte for byte: read again from its
// start in pieces, so that no more than a piece of it is ever held.
bool keep_long_line(Pass& p, std::size_t length) {
  const long after = dos_ftell(p.queue);
  if (after < 0 || dos_fseek(p.queue, p.line_start, 0) != 0) return note_write_error(p);
  char piece[4096];
  bool written = true;
  while (length > 0) {
    const std::size_t want = length < sizeof piece ? length : sizeof piece;
    if (dos_fread(piece, 1, want, p.queue) != want) {
      written = note_write_error(p);
      break;
    }
    if (written && dos_fwrite(piece, 1, want, p.next) != want) written = note_write_error(p);
    p.next_digest.add(piece, want);
    length -= want;
  }
  if (written && dos_fputs("\n", p.next) < 0) written = note_write_error(p);
  p.next_digest.add("\r\n", 2);
  if (dos_fseek(p.queue, after, 0) != 0) return note_write_error(p);
  return written;
}

// What becomes of a line longer than any order: one of the CD is dropped as
// the one bad request it is (its first part shown), any other kept whole.
bool long_line(Pass& p, const CdromEntry& cd, const std::string& held, std::size_t length) {
  if (request_is_for(held, cd.base_name)) {
    task_printf("Bad request dropped: %s\r", held.c_str());
    p.tally.count(Outcome::Dropped);
    return true;
  }
  return keep_long_line(p, length);
}

// Goes through request.dat. False when the pass cannot finish: the queue
// must then stay as it was. A pass that stops because the index cannot be
// opened (or is damaged) keeps the line it was on and every line after it
// unchanged, so the requests it has already served are not served again.
// A line a cut-off pass before it has mailed (request.srv) is dropped
// unserved, whichever CD it is for.
bool serve_queue(Pass& p, const CdromEntry& cd) {
  std::string line;
  std::size_t length = 0;
  bool written = true;
  bool stopped = false;
  while ((p.line_start = dos_ftell(p.queue)) >= 0 && read_request_line(p.queue, &line, &length)) {
    if (p.progress.served.count(p.line_start) != 0) {
      task_printf("Already served: %s\r", line.c_str());
      if (request_is_for(line, cd.base_name)) p.tally.count(Outcome::Served);
      continue;
    }
    const bool for_this_cd = request_is_for(line, cd.base_name);
    if (length > REQUEST_LINE_MAX) {
      written = long_line(p, cd, line, length) && written;
      continue;
    }
    std::string_view field;
    if (!request_first_field(line, &field)) continue;  // not a request: dropped
    if (for_this_cd && !stopped && p.end_requested != nullptr && p.end_requested()) stopped = true;
    if (stopped || !for_this_cd) {
      if (for_this_cd) p.tally.count(Outcome::Kept);
      written = keep_line(p, line) && written;
      continue;
    }
    Outcome outcome = Outcome::Dropped;
    order_begin();
    if (!handle_request(p, cd, line, &outcome)) {
      stopped = true;
      outcome = Outcome::Kept;
    }
    p.tally.count(outcome);
    order_settled(cd.base_name, line, logged_as(outcome));
    if (outcome == Outcome::Kept) {
      task_printf("Request stays queued\r");
      written = keep_line(p, line) && written;
    }
  }
  if (dos_ferror(p.queue) || p.line_start < 0) {
    task_printf("Cannot read %s: %s\r", REQUEST_DAT, reason());
    return false;
  }
  if (written && dos_fcommit(p.next) != 0) {
    p.write_error = errno;
    written = false;
  }
  if (!written) {
    errno = p.write_error;
    task_printf("Cannot write %s: %s\r", REQUEST_NEW, reason());
    return false;
  }
  return true;
}

// The pass's figures for the operator, on standard error so that the
// console transcript stays as it is.
void report_pass(const CdromEntry& cd, const Tally& t, bool replaced) {
  std::fprintf(stderr, "orbmail: %s: %d served, %d not found, %d kept, %d dropped%s\n", cd.base_name,
               t.served, t.not_found, t.kept, t.dropped,
               replaced ? "" : "; the queue was not replaced, every request stays queued");
}

// request.dat could not be opened: missing (no requests at all) or held.
void report_queue_unavailable() {
  DosStat st;
  if (dos_stat(REQUEST_DAT, &st))
    task_printf("Someone else has requests locked, try again.\r");
  else
    task_printf("No requests queued: there is no %s\r", REQUEST_DAT);
}

}  // namespace

int16_t count_requests(const char* base_name, const char* label) {
  DosStream* queue = open_shared(REQUEST_DAT, "rb", DosShare::DenyWrite);
  if (queue == nullptr) {
    report_queue_unavailable();
    return 0;
  }
  task_printf("Counting %s\r", label);
  int16_t count = 0;
  std::string line;
  while (read_request_line(queue, &line))
    if (request_is_for(line, base_name) && count < INT16_MAX) ++count;
  dos_fclose(queue);
  return count;
}

QueueStamp queue_stamp() {
  QueueStamp stamp;
  DosStat st;
  if (dos_stat(REQUEST_DAT, &st)) stamp = {true, st.size, st.mtime};
  return stamp;
}

namespace {

// Takes request.new, then request.dat. request.new is taken first: holding
// it is what makes a pass the only one. Only then is request.dat opened, so
// the queue a pass reads is the one its rename replaces, never one another
// pass has renamed away. False, with *report saying why, when the pass
// cannot go on.
bool take_queue(Pass* p, PassReport* report) {
  p->next = open_shared(REQUEST_NEW, "wt", DosShare::DenyReadWrite);
  if (p->next == nullptr) {
    // The reason is the open's: the stat below must not put its own in.
    const int error = errno;
    DosStat st;
    report->busy = error == EACCES && dos_stat(REQUEST_NEW, &st);
    errno = error;
    if (report->busy)
      task_printf("Cannot open request.new: another mailer is serving the queue\r");
    else
      task_printf("Cannot open request.new: %s\r", reason());
    return false;
  }
  p->queue = open_shared(REQUEST_DAT, "rb", DosShare::DenyWrite);
  if (p->queue == nullptr) {
    // The BBS side waits while request.new stands without request.dat:
    // the empty file must not outlive this pass.
    dos_delete(REQUEST_NEW);
    dos_fclose(p->next);
    DosStat st;
    const bool missing = !dos_stat(REQUEST_DAT, &st);
    report_queue_unavailable();
    if (missing) report->queued = 0;
    report->busy = !missing;
    return false;
  }
  return true;
}

// Opens the CD's .dat. A catalogue whose switch to a new build was cut off
// may pair a new index with the old .dat: nothing is served from it until
// the builder has finished the switch. (A switch under way holds the .dat,
// so the open would have failed.) False when nothing can be served: the
// queue is then let go as it was, its orders for this CD counted.
bool open_catalogue(const CdromConfig& cfg, const CdromEntry& cd, Pass* p, PassReport* report) {
  p->dat_path = description_path(cfg, cd.base_name);
  p->idx_path = index_path(cfg, cd.base_name);
  p->catalogue = open_shared(p->dat_path.c_str(), "r+b", DosShare::DenyWrite);
  const bool switching = p->catalogue != nullptr && switch_interrupted(cfg, cd.base_name);
  if (p->catalogue != nullptr && !switching) return true;
  if (switching) {
    dos_fclose(p->catalogue);
    task_printf("Catalogue of %s is being replaced: requests stay queued (volscribe %s finishes it)\r",
                cd.base_name, cd.base_name);
  } else {
    task_printf("Cannot open '%s': %s\r", p->dat_path.c_str(), reason());
  }
  dos_delete(REQUEST_NEW);
  dos_fclose(p->next);
  std::string line;
  int queued = 0;
  while (read_request_line(p->queue, &line))
    if (request_is_for(line, cd.base_name)) ++queued;
  dos_fclose(p->queue);
  report->queued = as_count(queued);
  return false;
}

// Puts request.new in request.dat's place when the pass made it whole;
// true when it did.
bool replace_queue(Pass* p, bool replaced, PassReport* report) {
  // What request.new holds is recorded before it replaces the queue: a
  // request.srv that outlives the rename is then known for what it is. A
  // pass that cannot record it keeps the queue, as when request.new cannot
  // be written; the next pass drops what this one mailed.
  if (replaced && !progress_next(&p->progress, p->next_digest)) {
    task_printf("Cannot write %s: %s\r", REQUEST_SRV, reason());
    replaced = false;
  }
  // The rename comes while request.dat and request.new are both still held:
  // no writer can slip in between, and the name request.dat never goes away.
  // The folder is committed after it, so that a power cut cannot bring back
  // the old queue and serve its orders again.
  if (!replaced) {
    dos_delete(REQUEST_NEW);
  } else if (dos_rename(REQUEST_NEW, REQUEST_DAT) != 0) {
    task_printf("Cannot rename %s to %s: %s\r", REQUEST_NEW, REQUEST_DAT, reason());
    replaced = false;
  } else {
    report->left = queue_stamp();
    if (dos_commit_directory(REQUEST_DAT) != 0) task_printf("Cannot commit %s: %s\r", REQUEST_DAT, reason());
  }
  // The progress goes with the queue it belongs to; a pass that could not
  // replace the queue leaves it for the next.
  if (replaced) progress_remove(&p->progress);
  return replaced;
}

}  // namespace

PassReport process_requests(const CdromConfig& cfg, const CdromEntry& cd, bool (*end_requested)()) {
  Pass p{};
  p.end_requested = end_requested;
  PassReport report;
  report.queued = cd.pending;
  // A wrong disc would fail every order one by one: nothing is touched.
  if (!right_disc_in_drive(cfg, cd)) return report;
  if (!take_queue(&p, &report)) return report;
  report.found = queue_stamp();
  if (!open_catalogue(cfg, cd, &p, &report)) return report;
  char temp_dir[256];
  p.temp_dir_known = task_temp_dir(temp_dir, sizeof temp_dir);
  p.temp_dir = temp_dir;

  task_printf("Checking %s\r", cd.label);
  bool replaced = progress_load(p.queue, &p.progress);
  if (!replaced) task_printf("Cannot read %s: %s\r", REQUEST_DAT, reason());
  replaced = replaced && serve_queue(p, cd);
  if (p.index != nullptr) cbclose(p.index);
  release_temp_names(&p.temp_names);
  dos_fclose(p.catalogue);
  replaced = replace_queue(&p, replaced, &report);
  dos_fclose(p.next);
  dos_fclose(p.queue);
  bbs_yield();
  report_pass(cd, p.tally, replaced);
  report.queued = as_count(replaced ? p.tally.kept : p.tally.seen());
  report.made = replaced;
  report.served = p.tally.served;
  report.not_found = p.tally.not_found;
  report.kept = p.tally.kept;
  report.dropped = p.tally.dropped;
  return report;
}
