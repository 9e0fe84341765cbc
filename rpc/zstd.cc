/*
 * Streams bytes through libzstd contexts that writers and readers borrow from a shared pool.
 * Compress and Decompress take an idle context or create one, and the writer or reader then holds
 * it alone until its work ends. A context goes back only after a successful Close, or a Read that
 * meets the end of the source between frames; otherwise it is freed. The mutex guards just the
 * idle lists, so coding runs outside it. The compressor must outlive a writer or reader that may
 * still return its context.
 */
#include "rpc/zstd.h"

#include <zstd.h>

namespace vn::rpc {

namespace {
Error ZstdError(std::string_view op, size_t code) {
  return Error("zstd " + std::string(op) + ": " + ZSTD_getErrorName(code));
}
}  // namespace

pooledZstdWriter::~pooledZstdWriter() {
  // A writer never closed releases its encoder instead of returning it.
  if (enc_ != nullptr) ZSTD_freeCCtx(enc_);
}

Status pooledZstdWriter::Drive(std::string_view data, bool end) {
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  char buf[1 << 15];
  for (;;) {
    ZSTD_outBuffer out{buf, sizeof buf, 0};
    size_t r = ZSTD_compressStream2(enc_, &out, &in,
                                    end ? ZSTD_e_end : ZSTD_e_continue);
    if (ZSTD_isError(r)) return Fail(ZstdError("compress", r));
    dst_->append(buf, out.pos);
    // The two modes finish differently. With ZSTD_e_end the result counts bytes still to flush, so
    // only 0 means the frame is complete; a plain write is done once its input is consumed, even
    // if the encoder still holds output back.
    if (end ? r == 0 : in.pos == in.size) return Ok();
  }
}

Status pooledZstdWriter::Write(std::string_view data) {
  if (enc_ == nullptr) return Fail("zstd: write on a closed writer");
  return Drive(data, false);
}

Status pooledZstdWriter::Close() {
  if (enc_ == nullptr) return Fail("zstd: writer already closed");
  Status s = Drive({}, true);
  ZSTD_CCtx* enc = enc_;
  // Cleared before the encoder is handed on, so the destructor cannot free it again and a later
  // Write or Close fails.
  enc_ = nullptr;
  dst_ = nullptr;  // keep no reference to the destination
  if (s) {
    pool_->PutEncoder(enc);
  } else {
    ZSTD_freeCCtx(enc);
  }
  return s;
}

pooledZstdReader::~pooledZstdReader() {
  if (dec_ != nullptr) ZSTD_freeDCtx(dec_);
}

Result<size_t> pooledZstdReader::Read(char* buf, size_t n) {
  if (done_) return 0;
  if (n == 0) return 0;
  for (;;) {
    ZSTD_inBuffer in{src_.data(), src_.size(), pos_};
    ZSTD_outBuffer out{buf, n, 0};
    if (pos_ == src_.size()) {
      // Source that runs out inside a frame is truncated; between frames it is the end. An empty
      // source therefore reads as zero bytes, not as an error.
      if (in_frame_) {
        ZSTD_freeDCtx(dec_);
        dec_ = nullptr;
        return Fail(Error::New(kErrEOF, "zstd: unexpected EOF"));
      }
      done_ = true;
      ZSTD_DCtx_reset(dec_, ZSTD_reset_session_only);
      pool_->PutDecoder(dec_);
      dec_ = nullptr;
      src_ = {};
      return 0;
    }
    size_t r = ZSTD_decompressStream(dec_, &out, &in);
    pos_ = in.pos;
    if (ZSTD_isError(r)) {
      ZSTD_freeDCtx(dec_);
      dec_ = nullptr;
      return Fail(ZstdError("decompress", r));
    }
    // A result of 0 marks a completed frame. Source left after it starts another frame, so
    // concatenated frames read as one stream.
    in_frame_ = r != 0;
    // A call may consume input and produce nothing; looping then keeps 0 reserved for the end of
    // data.
    if (out.pos > 0) return out.pos;
  }
}

Result<std::string> pooledZstdReader::ReadAll(size_t limit) {
  std::string out;
  char buf[1 << 15];
  for (;;) {
    VN_TRY(n, Read(buf, sizeof buf));
    if (n == 0) return out;
    // Checked before appending, so out never grows past limit: a first chunk of 1000 bytes fails a
    // limit of 999 but passes one of 1000.
    if (out.size() + n > limit) {
      if (dec_ != nullptr) ZSTD_freeDCtx(dec_);
      dec_ = nullptr;
      done_ = true;
      return Fail(Error::New(kErrInvalidArgument,
                             "zstd: decompressed data exceeds limit"));
    }
    out.append(buf, n);
  }
}

zstdCompressor::~zstdCompressor() {
  for (auto* e : encoders_) ZSTD_freeCCtx(e);
  for (auto* d : decoders_) ZSTD_freeDCtx(d);
}

zstdCompressor& zstdCompressor::Default() {
  static zstdCompressor* c = new zstdCompressor();  // lives until exit
  return *c;
}

Result<std::unique_ptr<pooledZstdWriter>> zstdCompressor::Compress(
    std::string* dst) {
  ZSTD_CCtx* enc = nullptr;
  {
    std::lock_guard lock(mu_);
    if (!encoders_.empty()) {
      enc = encoders_.back();
      encoders_.pop_back();
    }
  }
  if (enc == nullptr) {
    enc = ZSTD_createCCtx();
    if (enc == nullptr) return Fail("zstd: cannot create encoder");
    // A pooled encoder skips this step, because PutEncoder resets only the session and the level
    // stays set.
    size_t r = ZSTD_CCtx_setParameter(enc, ZSTD_c_compressionLevel, 1);
    if (ZSTD_isError(r)) {
      ZSTD_freeCCtx(enc);
      return Fail(ZstdError("encoder setup", r));
    }
  }
  return std::unique_ptr<pooledZstdWriter>(
      new pooledZstdWriter(this, enc, dst));
}

Result<std::unique_ptr<pooledZstdReader>> zstdCompressor::Decompress(
    std::string_view src) {
  ZSTD_DCtx* dec = nullptr;
  {
    std::lock_guard lock(mu_);
    if (!decoders_.empty()) {
      dec = decoders_.back();
      decoders_.pop_back();
    }
  }
  if (dec == nullptr) {
    dec = ZSTD_createDCtx();
    if (dec == nullptr) return Fail("zstd: cannot create decoder");
  } else {
    size_t r = ZSTD_DCtx_reset(dec, ZSTD_reset_session_only);
    if (ZSTD_isError(r)) {
      ZSTD_freeDCtx(dec);
      return Fail(ZstdError("decoder reset", r));
    }
  }
  return std::unique_ptr<pooledZstdReader>(
      new pooledZstdReader(this, dec, src));
}

Result<std::string> zstdCompressor::CompressAll(std::string_view data) {
  std::string out;
  VN_TRY(w, Compress(&out));
  VN_CHECK_OK(w->Write(data));
  VN_CHECK_OK(w->Close());
  return out;
}

Result<std::string> zstdCompressor::DecompressAll(std::string_view data,
                                                  size_t limit) {
  VN_TRY(r, Decompress(data));
  return r->ReadAll(limit);
}

void zstdCompressor::PutEncoder(ZSTD_CCtx_s* enc) {
  ZSTD_CCtx_reset(enc, ZSTD_reset_session_only);
  std::lock_guard lock(mu_);
  // With 64 encoders already idle, the next one is freed instead.
  if (encoders_.size() < kMaxIdle) {
    encoders_.push_back(enc);
    return;
  }
  ZSTD_freeCCtx(enc);
}

void zstdCompressor::PutDecoder(ZSTD_DCtx_s* dec) {
  std::lock_guard lock(mu_);
  if (decoders_.size() < kMaxIdle) {
    decoders_.push_back(dec);
    return;
  }
  ZSTD_freeDCtx(dec);
}

size_t zstdCompressor::idle_encoders() const {
  std::lock_guard lock(mu_);
  return encoders_.size();
}

size_t zstdCompressor::idle_decoders() const {
  std::lock_guard lock(mu_);
  return decoders_.size();
}

}  // namespace vn::rpc
