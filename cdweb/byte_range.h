// The Range header of a download: one byte range of a file of known size.
//
// Only the "bytes" unit and a single range are taken ("bytes=0-499",
// "bytes=500-", "bytes=-500"); a header in any other form is ignored, as
// HTTP allows, and the whole file is sent. A range that begins at or past
// the end cannot be satisfied (416 with "bytes */SIZE"); one that runs past
// the end is cut to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class RangeKind { Whole, Part, Unsatisfiable };

struct ByteRange {
  RangeKind kind = RangeKind::Whole;
  int64_t first = 0;  // the bytes first to last, both included
  int64_t last = -1;
  int64_t length() const { return last - first + 1; }
};

// header is the Range header's value, empty when there is none.
ByteRange parse_byte_range(std::string_view header, int64_t size);

// "bytes FIRST-LAST/SIZE" for a part, "bytes */SIZE" for an unsatisfiable one.
std::string content_range(const ByteRange& r, int64_t size);
