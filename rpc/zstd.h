// The "zstd" gRPC message codec: a Zstandard compressor that keeps idle
// encoders and decoders in pools for reuse, so that compressing many small
// messages costs little. Encoders run at level 1 (the fastest) with no worker
// threads. The pools are only a cache: they hold a bounded number of idle
// members and drop the rest.
#ifndef VN_RPC_ZSTD_H_
#define VN_RPC_ZSTD_H_

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace vn::rpc {

class zstdCompressor;

// Compresses into a destination string; Close completes the frame.
class pooledZstdWriter {
 public:
  ~pooledZstdWriter();
  pooledZstdWriter(const pooledZstdWriter&) = delete;
  pooledZstdWriter& operator=(const pooledZstdWriter&) = delete;

  Status Write(std::string_view data);
  // Completes the frame in the destination and returns the encoder to its pool.
  // Writing after Close fails.
  Status Close();

 private:
  friend class zstdCompressor;
  pooledZstdWriter(zstdCompressor* pool, ZSTD_CCtx_s* enc, std::string* dst)
      : pool_(pool), enc_(enc), dst_(dst) {}
  Status Drive(std::string_view data, bool end);

  zstdCompressor* pool_;
  ZSTD_CCtx_s* enc_;  // null once closed
  std::string* dst_;
};

// Decompresses a source held in memory.
class pooledZstdReader {
 public:
  ~pooledZstdReader();
  pooledZstdReader(const pooledZstdReader&) = delete;
  pooledZstdReader& operator=(const pooledZstdReader&) = delete;

  // Reads up to n bytes into buf; 0 at the end of data. At the end the decoder
  // goes back to its pool; later reads give 0 at once.
  Result<size_t> Read(char* buf, size_t n);
  // Reads everything that is left, failing once the output would pass `limit`
  // bytes.
  Result<std::string> ReadAll(size_t limit);
  bool done() const { return done_; }

 private:
  friend class zstdCompressor;
  pooledZstdReader(zstdCompressor* pool, ZSTD_DCtx_s* dec, std::string_view src)
      : pool_(pool), dec_(dec), src_(src) {}

  zstdCompressor* pool_;
  ZSTD_DCtx_s* dec_;
  std::string_view src_;
  size_t pos_ = 0;
  bool in_frame_ = false;  // a frame was started and not yet completed
  bool done_ = false;
};

// Safe for concurrent use.
class zstdCompressor {
 public:
  zstdCompressor() = default;
  ~zstdCompressor();
  zstdCompressor(const zstdCompressor&) = delete;
  zstdCompressor& operator=(const zstdCompressor&) = delete;

  // The process-wide codec registered as "zstd".
  static zstdCompressor& Default();

  std::string_view Name() const { return "zstd"; }
  // A writer appending one compressed frame to *dst.
  Result<std::unique_ptr<pooledZstdWriter>> Compress(std::string* dst);
  // A reader of the data compressed in src (which must outlive the reader).
  Result<std::unique_ptr<pooledZstdReader>> Decompress(std::string_view src);

  // One-shot helpers on top of the pooled writer and reader.
  Result<std::string> CompressAll(std::string_view data);
  Result<std::string> DecompressAll(std::string_view data, size_t limit);

  size_t idle_encoders() const;
  size_t idle_decoders() const;

 private:
  friend class pooledZstdWriter;
  friend class pooledZstdReader;
  void PutEncoder(ZSTD_CCtx_s* enc);
  void PutDecoder(ZSTD_DCtx_s* dec);

  static constexpr size_t kMaxIdle = 64;
  mutable std::mutex mu_;
  std::vector<ZSTD_CCtx_s*> encoders_;
  std::vector<ZSTD_DCtx_s*> decoders_;
};

}  // namespace vn::rpc

#endif  // VN_RPC_ZSTD_H_
