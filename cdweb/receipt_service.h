// Receipts and downloads from the order log, the receipt store and the BBS's
// temporary directory, apart from any HTTP library: the routes hand these
// a token, a catalogue record and a Range header, and send what they give
// back.
//
// The temporary directory is the DOS path the mailer was given (the BBS's
// temporary directory, e.g. "temp\"), taken from the BBS folder.
// Downloads: a served copy by its receipt's token alone, while it is the
// copy its order made (copy_access.h); a file of an ONLINE CD whose drive
// is mapped, through the mailer's confinement. A direct download is not an
// order: it goes into no queue and no log, and raises no sent count (cdweb
// never writes the catalogue); it is reported on standard error, for the
// journal, as is every download of a copy.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/cdrom_cfg.h"
#include "catalog/file_record.h"
#include "cdweb/byte_range.h"
#include "cdweb/copy_access.h"
#include "cdweb/order_receipts.h"
#include "cdweb/receipt_page.h"

struct ReceiptSettings {
  std::string temp_dir = "temp\\";  // DOS path, from the BBS folder
  int retention_days = RETENTION_DAYS_DEFAULT;
};

// The host path of the temporary directory, without a trailing separator;
// false when the DOS path names nothing.
bool temp_dir_host(const ReceiptSettings& settings, std::string* host);

// The orders queued now for the CD with this base name.
using WaitingCount = std::function<int64_t(const std::string& base_name)>;

// The order's receipt as it stands now: its state from orders.log, the CD's
// title and drive, the orders waiting for it, and for a served order its
// copy. download_href is the receipt's path followed by "/download" when the
// copy can be had.
ReceiptView receipt_view(ReceiptStore* store, const CdromConfig& cfg, const ReceiptSettings& settings,
                         const WebOrder& order, const std::string& receipt_href, std::time_t now,
                         const WaitingCount& waiting);

// Removes the copies in the temporary directory past the retention
// (sweep_expired_copies) and names each on standard error; cdweb calls it
// at start and every hour. False when the directory cannot be read.
bool sweep_copies(const ReceiptSettings& settings, std::time_t now);

// A download ready to send, or the error to answer with.
struct Download {
  int status = 404;     // 200, 206, 404, 410 (the copy is gone), 416, 503
  std::string message;  // the error's text, for the page (UTF-8)
  SentFile file;        // open for 200 and 206; the caller closes it
  ByteRange range;      // the bytes to send
  std::vector<std::pair<std::string, std::string>> headers;  // for every status
};

// The copy of a served order, by the receipt's token.
Download copy_download(ReceiptStore* store, const ReceiptSettings& settings, const std::string& token,
                       const std::string& range_header);
// A file of a CD, by its catalogue record, when the CD's disc is reachable.
Download disc_download(const CdromEntry& cd, const FileRecord& rec, const std::string& range_header);

// `attachment` with the file's real name: a plain filename (non-ASCII and
// quotes made '_') and filename* in UTF-8.
std::string content_disposition(const std::string& name_cp437);

// A bound on downloads at once: each one holds a place while it sends.
struct DownloadGate {
  std::atomic<int> busy{0};
  int limit = 16;
};
bool gate_enter(DownloadGate* gate);
void gate_leave(DownloadGate* gate);
