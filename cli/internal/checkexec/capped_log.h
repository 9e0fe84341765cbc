// The capped log of a check: the first 32 KiB and the last 992 KiB of what the
// command printed, so a log of up to 1 MiB comes back whole and a longer one
// loses its middle, replaced by a note with the number of bytes dropped. Lines
// that look like failure reports ("--- FAIL:", "panic:", ...) past the first
// 32 KiB are kept, each with the 8 lines after it, up to 64 KiB; those that
// fell into the dropped middle are printed in a marked block after the note.
#ifndef VN_CLI_INTERNAL_CHECKEXEC_CAPPED_LOG_H_
#define VN_CLI_INTERNAL_CHECKEXEC_CAPPED_LOG_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vn::checkexec {

class CappedBuffer {
 public:
  static constexpr size_t kHeadBytes = 32768;
  static constexpr size_t kTailBytes = 1015808;
  static constexpr size_t kPartialLimit = 4096;
  static constexpr size_t kExcerptBudget = 65536;
  static constexpr int kLinesAfterFailure = 8;

  // Takes all of data; never fails. One writer at a time.
  void Write(std::string_view data);
  // The log text; call once writing has ended.
  std::string String() const;

 private:
  struct Excerpt {
    int64_t offset;
    std::string text;
  };
  void ScanFailureLines(std::string_view piece, int64_t offset);
  void RecordScannedLine(std::string_view line, int64_t offset);

  std::string head_;
  std::string tail_;  // the ring, allocated at full size on first use
  size_t next_ = 0;
  int64_t tail_written_ = 0;
  std::string partial_;
  int64_t partial_offset_ = 0;
  bool partial_clip_ = false;
  int keep_following_ = 0;
  std::vector<Excerpt> excerpts_;
  size_t excerpt_bytes_ = 0;
};

// A line that reports a failure: trimmed, it begins with "--- FAIL:",
// "FAIL\t", "FAIL:", "panic:", "fatal error:" or "AssertionError", or it
// holds "--- FAIL:" anywhere.
bool IsFailureExcerptLine(std::string_view line);

}  // namespace vn::checkexec

#endif  // VN_CLI_INTERNAL_CHECKEXEC_CAPPED_LOG_H_
