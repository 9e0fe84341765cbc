#include "cli/internal/workspace/meta_codec.h"

#include "platform/heap.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_d_stableOutBuffer
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace vn::workspace::internal {
namespace {

constexpr uint64_t kMaxOutput = uint64_t{64} << 30;
// The most a record's header (before its entries) may take.
constexpr uint64_t kMaxHeader = uint64_t{64} << 10;
constexpr int kMaxWindowLog = 29;  // 512 MiB
// The largest recorded size a frame is given a buffer of at once.
constexpr uint64_t kMaxRecorded = uint64_t{256} << 20;

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// One coder per thread: the library's contexts are not safe to share, and
// making one per call would cost an allocation of its tables each time.
ZSTD_CCtx* Encoder() {
  thread_local std::unique_ptr<ZSTD_CCtx, CCtxFree> c = [] {
    std::unique_ptr<ZSTD_CCtx, CCtxFree> ctx(ZSTD_createCCtx());
    if (!ctx ||
        ZSTD_isError(
            ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_compressionLevel, 1)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_windowLog, 22)) ||
        ZSTD_isError(
            ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_checksumFlag, 1))) {
      std::abort();  // fixed settings; only memory exhaustion gets here
    }
    return ctx;
  }();
  return c.get();
}

ZSTD_DCtx* Decoder() {
  thread_local std::unique_ptr<ZSTD_DCtx, DCtxFree> d = [] {
    std::unique_ptr<ZSTD_DCtx, DCtxFree> ctx(ZSTD_createDCtx());
    if (!ctx || ZSTD_isError(ZSTD_DCtx_setParameter(
                    ctx.get(), ZSTD_d_windowLogMax, kMaxWindowLog))) {
      std::abort();
    }
    return ctx;
  }();
  return d.get();
}

}  // namespace

void PayloadWriter::Uvarint(uint64_t v) {
  while (v >= 0x80) {
    buf_.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  buf_.push_back(static_cast<char>(v));
}

void PayloadWriter::Varint(int64_t v) {
  Uvarint((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
}

void PayloadWriter::String(std::string_view s) {
  Uvarint(s.size());
  buf_.append(s);
}

Result<uint8_t> PayloadReader::ByteAtEnd() const {
  return Fail("unexpected end of data at offset " + std::to_string(pos_));
}

namespace {
// Decodes a uvarint at data[pos]; false when the data ends inside it or it
// overflows.
bool DecodeUvarint(std::string_view data, size_t* pos, uint64_t* out) {
  uint64_t v = 0;
  for (int i = 0; i < 10; ++i) {
    if (*pos >= data.size()) return false;
    auto b = static_cast<uint8_t>(data[(*pos)++]);
    if (i == 9 && b > 1) return false;
    v |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
    if (b < 0x80) {
      *out = v;
      return true;
    }
  }
  return false;
}
}  // namespace

Result<uint64_t> PayloadReader::LongUvarint() {
  size_t start = pos_;
  uint64_t v;
  if (!DecodeUvarint(data_, &pos_, &v))
    return Fail("invalid uvarint at offset " + std::to_string(start));
  return v;
}

Result<uint64_t> PayloadReader::Uvarint(uint64_t max) {
  size_t start = pos_;
  VN_TRY(v, Uvarint());
  if (v > max)
    return Fail("value out of range at offset " + std::to_string(start));
  return v;
}

Result<int64_t> PayloadReader::BadVarint() {
  size_t start = pos_;
  uint64_t u;
  if (!DecodeUvarint(data_, &pos_, &u))
    return Fail("invalid varint at offset " + std::to_string(start));
  return static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
}

Result<std::string_view> PayloadReader::LongString() {
  size_t start = pos_;
  VN_TRY(n, Uvarint());
  if (n > data_.size() - pos_)
    return Fail("truncated string at offset " + std::to_string(start));
  std::string_view s = data_.substr(pos_, n);
  pos_ += n;
  return s;
}

std::string MetaCompress(std::string_view payload, size_t reserve,
                         bool raw_literals) {
  std::string out;
  ZSTD_CCtx* c = Encoder();
  ZSTD_CCtx_reset(c, ZSTD_reset_session_only);
  ZSTD_CCtx_setPledgedSrcSize(c, payload.size());
  // The parameter outlives the call on the thread's coder: set every time.
  if (ZSTD_isError(ZSTD_CCtx_setParameter(
          c, ZSTD_c_literalCompressionMode,
          raw_literals ? ZSTD_ps_disable : ZSTD_ps_auto))) {
    std::abort();  // a fixed setting the library knows
  }
  // The buffer is written by the coder only, so it is not zeroed first.
  out.resize_and_overwrite(
      std::max(reserve, ZSTD_compressBound(payload.size())),
      [&](char* buf, size_t cap) {
        size_t n = ZSTD_compress2(c, buf, cap, payload.data(), payload.size());
        if (ZSTD_isError(n)) std::abort();  // the bound above always suffices
        return n;
      });
  return out;
}

uint64_t BoundOf(uint64_t header, uint64_t count, uint64_t entry) {
  if (count > (kMaxOutput - header) / entry) return kMaxOutput;
  return header + count * entry;
}

namespace {
bool HeaderAllows(std::string_view frame, const PayloadBound& bound,
                  uint64_t recorded);

// The size the frame records, when it records one that a buffer may be made
// for at once: at most kMaxRecorded, and within what the record's header
// allows.
std::optional<size_t> AllowedRecordedSize(std::string_view frame,
                                          const PayloadBound& bound) {
  const unsigned long long size =
      ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN ||
      size > kMaxRecorded || !HeaderAllows(frame, bound, size)) {
    return std::nullopt;
  }
  return static_cast<size_t>(size);
}
}  // namespace

Result<std::string> MetaDecompress(std::string_view frame,
                                   const PayloadBound& bound) {
  // A frame that records its size, within what its header allows, is
  // decompressed in one call straight into a buffer of that size: no
  // chunks copied, and no window of the decoder's own. Whatever fails that
  // way is decompressed again as it streams, which names the fault.
  if (const std::optional<size_t> size = AllowedRecordedSize(frame, bound)) {
    std::string out;
    bool ok = false;
    // The recorded size, not the second argument, which this standard
    // library gives as the buffer's capacity when a short string grows.
    const size_t n = *size;
    out.resize_and_overwrite(n, [&](char* buf, size_t) {
      const size_t got =
          ZSTD_decompressDCtx(Decoder(), buf, n, frame.data(), frame.size());
      ok = !ZSTD_isError(got) && got == n;
      return n;
    });
    if (ok) return out;
  }
  ZSTD_DCtx* d = Decoder();
  ZSTD_DCtx_reset(d, ZSTD_reset_session_only);
  std::string out;
  const unsigned long long recorded =
      ZSTD_getFrameContentSize(frame.data(), frame.size());
  const bool has_recorded = recorded != ZSTD_CONTENTSIZE_ERROR &&
                            recorded != ZSTD_CONTENTSIZE_UNKNOWN;
  // Nothing is sized from the frame's own claims until the record's header,
  // decompressed first, says how much it can hold.
  std::optional<uint64_t> limit;
  auto check = [&]() -> Status {
    if (!limit) {
      limit = bound(out);
      if (!limit) {
        if (out.size() > kMaxHeader) return Fail("damaged record header");
        return Ok();
      }
      limit = std::min(*limit, kMaxOutput);
      if (has_recorded && recorded > *limit) {
        return Fail("recorded size " + std::to_string(recorded) +
                    " exceeds what the record can hold");
      }
      if (has_recorded && recorded <= kMaxRecorded) out.reserve(recorded);
    }
    if (out.size() > *limit) {
      return Fail("decompressed size exceeds what the record can hold");
    }
    return Ok();
  };
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  std::string chunk(ZSTD_DStreamOutSize(), '\0');
  size_t last = 0;
  while (in.pos < in.size) {
    ZSTD_outBuffer ob{chunk.data(), chunk.size(), 0};
    last = ZSTD_decompressStream(d, &ob, &in);
    if (ZSTD_isError(last)) return Fail(std::string(ZSTD_getErrorName(last)));
    out.append(chunk.data(), ob.pos);
    VN_CHECK_OK(check());
    if (ob.pos == 0 && in.pos == in.size) break;
  }
  // Flush what the decoder still holds of the last block.
  while (last != 0) {
    ZSTD_outBuffer ob{chunk.data(), chunk.size(), 0};
    last = ZSTD_decompressStream(d, &ob, &in);
    if (ZSTD_isError(last)) return Fail(std::string(ZSTD_getErrorName(last)));
    if (ob.pos == 0 && last != 0) return Fail("unexpected EOF");
    out.append(chunk.data(), ob.pos);
    VN_CHECK_OK(check());
  }
  if (frame.empty()) return Fail("unexpected EOF");
  return out;
}

namespace {

// What a streamed frame hands on at a time: each step of the decoder takes
// this much of the compressed input.
constexpr size_t kStreamStep = 32 << 10;

// Whether the frame's first bytes give the record's header and a bound that
// allows the recorded size: decompressed into a small buffer of their own,
// with MetaDecompress's limits.
bool HeaderAllows(std::string_view frame, const PayloadBound& bound,
                  uint64_t recorded) {
  std::unique_ptr<ZSTD_DCtx, DCtxFree> d(ZSTD_createDCtx());
  if (!d || ZSTD_isError(ZSTD_DCtx_setParameter(d.get(), ZSTD_d_windowLogMax,
                                                kMaxWindowLog))) {
    return false;
  }
  std::string head(kMaxHeader + 1, '\0');
  ZSTD_outBuffer ob{head.data(), head.size(), 0};
  ZSTD_inBuffer in{frame.data(), 0, 0};
  while (ob.pos < ob.size) {
    in.size = std::min(frame.size(), in.size + 4096);
    const size_t before = ob.pos;
    const size_t r = ZSTD_decompressStream(d.get(), &ob, &in);
    if (ZSTD_isError(r)) return false;
    if (auto limit = bound(std::string_view(head.data(), ob.pos))) {
      return recorded <= std::min(*limit, kMaxOutput);
    }
    if (r == 0 || (ob.pos == before && in.size == frame.size())) break;
  }
  return false;
}

}  // namespace

std::unique_ptr<StreamedPayload> StreamedPayload::Start(
    std::string_view frame, const PayloadBound& bound) {
  const std::optional<size_t> recorded = AllowedRecordedSize(frame, bound);
  if (!recorded) return nullptr;
  std::unique_ptr<StreamedPayload> out(new StreamedPayload);
  out->size_ = *recorded;
  // Written by the decoder only, so not zeroed first.
  // (The size is the recorded one: the second argument of the callback can
  // be the buffer's larger capacity.)
  const size_t size = out->size_;
  out->buf_.resize_and_overwrite(size, [size](char*, size_t) { return size; });
  const int arena = platform::CurrentHeapArena();
  StreamedPayload* self = out.get();
  self->thread_ = std::thread([self, frame, arena] {
    platform::UseHeapArena(arena);
    self->Run(frame);
  });
  return out;
}

void StreamedPayload::Run(std::string_view frame) {
  // The whole output is one buffer that does not move, so the decoder
  // writes into it directly, with no window of its own.
  std::unique_ptr<ZSTD_DCtx, DCtxFree> d(ZSTD_createDCtx());
  bool ok =
      d &&
      !ZSTD_isError(ZSTD_DCtx_setParameter(d.get(), ZSTD_d_windowLogMax,
                                           kMaxWindowLog)) &&
      !ZSTD_isError(ZSTD_DCtx_setParameter(d.get(), ZSTD_d_stableOutBuffer, 1));
  ZSTD_outBuffer ob{buf_.data(), buf_.size(), 0};
  ZSTD_inBuffer in{frame.data(), 0, 0};
  bool finished = false;
  while (ok) {
    in.size = std::min(frame.size(), in.size + kStreamStep);
    const size_t before = ob.pos;
    const size_t r = ZSTD_decompressStream(d.get(), &ob, &in);
    if (ZSTD_isError(r)) {
      ok = false;
      break;
    }
    if (ob.pos != before) {
      std::lock_guard l(mu_);
      ready_ = ob.pos;
      cv_.notify_all();
    }
    if (r == 0) {
      finished = true;
      break;
    }
    // Input all taken and nothing more comes out: the frame is cut short.
    if (in.pos == frame.size() && ob.pos == before) ok = false;
  }
  // The frame ends where the file does, and fills the buffer exactly.
  ok = ok && finished && in.pos == frame.size() && ob.pos == buf_.size();
  std::lock_guard l(mu_);
  done_ = true;
  failed_ = !ok;
  cv_.notify_all();
}

std::string_view StreamedPayload::Wait(size_t n) {
  n = std::min(n, size_);
  std::unique_lock l(mu_);
  cv_.wait(l, [&] { return ready_ >= n || done_; });
  return std::string_view(buf_.data(), failed_ ? 0 : ready_);
}

std::optional<std::string> StreamedPayload::Finish() {
  if (thread_.joinable()) thread_.join();
  if (failed_) return std::nullopt;
  return std::move(buf_);
}

StreamedPayload::~StreamedPayload() {
  if (thread_.joinable()) thread_.join();
}

size_t SharedPrefix(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace vn::workspace::internal
