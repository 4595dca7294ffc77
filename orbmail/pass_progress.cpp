#include "orbmail/pass_progress.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/little_endian.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_stat.h"

namespace {

constexpr const char TAG_QUEUE[] = "QUEU";
constexpr const char TAG_SENT[] = "SENT";
constexpr const char TAG_NEXT[] = "NEXT";
constexpr int64_t LENGTH_MAX = UINT32_MAX;

struct Record {
  char tag[4];
  uint32_t a;
  uint32_t b;
};

void encode(const Record& r, unsigned char* out) {
  std::memcpy(out, r.tag, 4);
  store_u32le(out + 4, r.a);
  store_u32le(out + 8, r.b);
}

bool is(const Record& r, const char* tag) { return std::memcmp(r.tag, tag, 4) == 0; }

// The whole records of request.srv, up to the first one cut short or of a
// tag it cannot hold.
std::vector<Record> read_records(DosStream* s) {
  std::vector<Record> records;
  unsigned char b[PROGRESS_RECORD_SIZE];
  while (dos_fread(b, 1, sizeof b, s) == sizeof b) {
    Record r;
    std::memcpy(r.tag, b, 4);
    r.a = load_u32le(b + 4);
    r.b = load_u32le(b + 8);
    if (!is(r, TAG_QUEUE) && !is(r, TAG_SENT) && !is(r, TAG_NEXT)) break;
    if (records.empty() != is(r, TAG_QUEUE)) break;
    records.push_back(r);
  }
  return records;
}

// The digest of request.dat, with the hashes of its first `at` bytes for
// each length asked for (those the file is shorter than stay unset).
struct Prefixes {
  int64_t queue_at = -1;
  int64_t next_at = -1;
  bool queue_seen = false;
  bool next_seen = false;
  uint32_t queue_hash = 0;
  uint32_t next_hash = 0;
};

bool digest_queue(DosStream* queue, QueueDigest* d, Prefixes* p) {
  if (dos_fseek(queue, 0, 0) != 0) return false;
  unsigned char buf[4096];
  std::size_t n;
  auto mark = [&] {
    if (d->length == p->queue_at) p->queue_seen = true, p->queue_hash = d->hash;
    if (d->length == p->next_at) p->next_seen = true, p->next_hash = d->hash;
  };
  mark();
  while ((n = dos_fread(buf, 1, sizeof buf, queue)) > 0) {
    // Byte by byte where a prefix ends within this block.
    for (std::size_t i = 0; i < n; ++i) {
      d->add(buf + i, 1);
      mark();
    }
  }
  if (dos_ferror(queue)) return false;
  return dos_fseek(queue, 0, 0) == 0;
}

bool fail(PassProgress* p, int error) {
  p->failed = true;
  p->error = error;
  return false;
}

// Writes one record at the end of request.srv ("ab") or as the whole of a
// new one ("wb") and commits it. The file is open only for this, so that a
// pass holds no more files at the height of a copy than it did before.
bool write_record(PassProgress* p, const char* mode, const char* tag, uint32_t a, uint32_t b) {
  if (p->failed) return false;
  Record r;
  std::memcpy(r.tag, tag, 4);
  r.a = a;
  r.b = b;
  unsigned char bytes[PROGRESS_RECORD_SIZE];
  encode(r, bytes);
  DosStream* s = dos_fopen(REQUEST_SRV, mode, DosShare::DenyReadWrite);
  if (s == nullptr) return fail(p, errno);
  const bool written = dos_fwrite(bytes, 1, sizeof bytes, s) == sizeof bytes && dos_fcommit(s) == 0;
  const int error = errno;
  if (dos_fclose(s) != 0 && written) return fail(p, errno);
  return written || fail(p, error);
}

// Makes request.srv with its QUEU record, and commits the folder so that
// the file is found after a power cut.
bool start_file(PassProgress* p) {
  if (p->found.length > LENGTH_MAX) return fail(p, EFBIG);
  if (!write_record(p, "wb", TAG_QUEUE, static_cast<uint32_t>(p->found.length), p->found.hash)) return false;
  p->made = true;
  return dos_commit_directory(REQUEST_SRV) == 0 || fail(p, errno);
}

}  // namespace

void QueueDigest::add(const void* bytes, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < n; ++i) hash = (hash ^ b[i]) * 16777619u;
  length += static_cast<int64_t>(n);
}

bool progress_load(DosStream* queue, PassProgress* progress) {
  *progress = PassProgress{};
  std::vector<Record> records;
  DosStream* old = dos_fopen(REQUEST_SRV, "r+b", DosShare::DenyReadWrite);
  if (old != nullptr) records = read_records(old);
  Prefixes at;
  const Record* next = nullptr;
  for (const Record& r : records)
    if (is(r, TAG_NEXT)) next = &r;
  if (!records.empty()) at.queue_at = records.front().a;
  if (next != nullptr) at.next_at = next->a;
  if (!digest_queue(queue, &progress->found, &at)) {
    if (old != nullptr) dos_fclose(old);
    return false;
  }
  const bool ours = at.queue_seen && at.queue_hash == records.front().b &&
                    !(next != nullptr && at.next_seen && at.next_hash == next->b);
  if (!ours) {
    if (old != nullptr) {
      dos_fclose(old);
      dos_delete(REQUEST_SRV);
    }
    return true;
  }
  for (const Record& r : records)
    if (is(r, TAG_SENT)) progress->served.insert(static_cast<long>(r.a));
  // Goes on after the last whole record: a record cut short is dropped.
  const long whole = static_cast<long>(records.size() * PROGRESS_RECORD_SIZE);
  if (dos_fchsize(old, whole) != 0 || dos_fcommit(old) != 0) fail(progress, errno);
  dos_fclose(old);
  progress->made = true;
  return true;
}

bool progress_sent(PassProgress* progress, long offset) {
  if (!progress->made && !start_file(progress)) return false;
  return write_record(progress, "ab", TAG_SENT, static_cast<uint32_t>(offset), 0);
}

bool progress_next(PassProgress* progress, const QueueDigest& next) {
  // A failure already told of leaves nothing to add to.
  if (!progress->made || progress->failed) return true;
  return write_record(progress, "ab", TAG_NEXT, static_cast<uint32_t>(next.length), next.hash);
}

void progress_remove(PassProgress* progress) {
  if (progress->made && dos_delete(REQUEST_SRV) == 0) dos_commit_directory(REQUEST_SRV);
  progress->made = false;
}
