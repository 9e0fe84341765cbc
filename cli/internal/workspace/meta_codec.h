// The pieces shared by the two binary metadata files (base snapshot and stat
// cache): a payload of varints and length-prefixed strings, compressed into one
// Zstandard frame by the process-wide metadata coder.
#ifndef VN_CLI_INTERNAL_WORKSPACE_META_CODEC_H_
#define VN_CLI_INTERNAL_WORKSPACE_META_CODEC_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/error.h"

namespace vn::workspace::internal {

class PayloadWriter {
 public:
  void Reserve(size_t n) { buf_.reserve(n); }
  void Byte(uint8_t b) { buf_.push_back(static_cast<char>(b)); }
  void Uvarint(uint64_t v);
  void Varint(int64_t v);  // zigzag
  void String(std::string_view s);
  void Raw(const void* p, size_t n) {
    buf_.append(static_cast<const char*>(p), n);
  }
  std::string& data() { return buf_; }

 private:
  std::string buf_;
};

class PayloadReader {
 public:
  explicit PayloadReader(std::string_view data) : data_(data) {}
  bool AtEnd() const { return pos_ >= data_.size(); }
  size_t pos() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }
  // The readers of a record take these for every field of every entry: a
  // well-formed field is read here, and every error is told by the calls
  // out of line.
  Result<uint8_t> Byte() {
    if (pos_ < data_.size()) return static_cast<uint8_t>(data_[pos_++]);
    return ByteAtEnd();
  }
  Result<uint64_t> Uvarint() {
    uint64_t v;
    if (Decode(&v)) return v;
    return LongUvarint();
  }
  // A uvarint that must not exceed max (a file mode, a size).
  Result<uint64_t> Uvarint(uint64_t max);
  Result<int64_t> Varint() {  // zigzag
    uint64_t u;
    if (Decode(&u))
      return static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
    return BadVarint();
  }
  Result<std::string_view> String() {
    if (pos_ < data_.size()) {
      const auto n = static_cast<uint8_t>(data_[pos_]);
      if (n < 0x80 && n < data_.size() - pos_) {
        const std::string_view s = data_.substr(pos_ + 1, n);
        pos_ += 1 + n;
        return s;
      }
    }
    return LongString();
  }
  // The same data grown at its end (a payload still being filled in): the
  // place stays.
  void Rebase(std::string_view data) { data_ = data; }
  // n raw bytes; the caller checks remaining() first.
  std::string_view Raw(size_t n) {
    std::string_view s = data_.substr(pos_, n);
    pos_ += s.size();
    return s;
  }

 private:
  // A uvarint at pos_, which moves past it; false (pos_ unmoved) when the
  // data ends inside it or it overflows.
  bool Decode(uint64_t* out) {
    uint64_t v = 0;
    for (size_t i = 0, p = pos_; i < 10 && p < data_.size(); ++i, ++p) {
      const auto b = static_cast<uint8_t>(data_[p]);
      if (i == 9 && b > 1) return false;
      v |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
      if (b < 0x80) {
        pos_ = p + 1;
        *out = v;
        return true;
      }
    }
    return false;
  }
  Result<uint8_t> ByteAtEnd() const;
  Result<uint64_t> LongUvarint();
  Result<int64_t> BadVarint();
  Result<std::string_view> LongString();

  std::string_view data_;
  size_t pos_ = 0;
};

// Level 1 (fastest), 4 MiB window, content checksum, one thread. With
// raw_literals the bytes no match covers are stored as they are, not
// entropy-coded: for a payload that is mostly hashes, which do not
// compress, that costs a few percent of size and makes reading it back
// several times faster; any decoder reads the frame as before.
std::string MetaCompress(std::string_view payload, size_t reserve = 0,
                         bool raw_literals = false);

// The most bytes a payload may hold, told from its first bytes: nothing while
// they do not yet hold the record's header. Each record bounds its payload by
// its entry count times its largest entry (kMaxEntryPath, kMaxEntryHash).
using PayloadBound = std::function<std::optional<uint64_t>(std::string_view)>;
// The longest path the system's calls take and the longest hash text, from
// which a record's largest entry is reckoned.
inline constexpr uint64_t kMaxEntryPath = 4096;
inline constexpr uint64_t kMaxEntryHash = 256;
// header + count x entry, saturating instead of overflowing.
uint64_t BoundOf(uint64_t header, uint64_t count, uint64_t entry);

// Verifies the checksum; refuses windows above 512 MiB and output above 64 GiB,
// and, as soon as the first bytes tell it, output beyond bound (a header
// that takes more than 64 KiB is refused too). A frame that records a larger
// content size than the bound is refused before more is decompressed.
Result<std::string> MetaDecompress(std::string_view frame,
                                   const PayloadBound& bound);

// A frame decompressed by a thread of its own straight into one buffer of
// the size the frame records, while its reader reads the bytes already
// there: a record's parse then goes on beside its decompression instead of
// after it. Only a frame that records its size (up to 256 MiB) and whose
// header's bound allows that size is streamed; Start gives null for any
// other, and the caller decompresses it whole with MetaDecompress (which
// also names the fault of a damaged one).
class StreamedPayload {
 public:
  // frame must outlive the payload. The buffer is taken from the heap
  // arena of the calling thread.
  static std::unique_ptr<StreamedPayload> Start(std::string_view frame,
                                                const PayloadBound& bound);
  ~StreamedPayload();

  // The payload's size once whole.
  size_t size() const { return size_; }
  // The bytes decompressed so far, at least the first min(n, size()) of
  // them; fewer only once decompression failed (Finish says so).
  std::string_view Wait(size_t n);
  // The whole payload, or nothing when decompression failed.
  std::optional<std::string> Finish();

 private:
  StreamedPayload() = default;
  void Run(std::string_view frame);

  std::string buf_;
  size_t size_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  size_t ready_ = 0;  // bytes of buf_ decompressed
  bool done_ = false;
  bool failed_ = false;
  std::thread thread_;
};

// The number of leading bytes two paths share.
size_t SharedPrefix(std::string_view a, std::string_view b);

}  // namespace vn::workspace::internal

#endif  // VN_CLI_INTERNAL_WORKSPACE_META_CODEC_H_
