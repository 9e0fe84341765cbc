// Blob streams in both directions, and the transfer progress hook.
#include <algorithm>
#include <cstring>
#include <shared_mutex>

#include "cli/internal/transfer/transfer.h"

namespace vn::transfer {
namespace {

// Stands in when no factory is set or the factory gives no sink, so callers of StartProgress can
// report without a null check.
class NoopProgress : public ProgressSink {
 public:
  void Add(int64_t) override {}
  void Finish() override {}
};

std::shared_mutex& FactoryMu() {
  static std::shared_mutex mu;
  return mu;
}
// Allocated on first use and never freed, so no destructor can pull the factory away from a thread
// that is still running at exit.
ProgressFactory& Factory() {
  static auto* f = new ProgressFactory();
  return *f;
}

}  // namespace

// An empty factory turns reporting off for transfers started later; sinks already handed out are
// not touched.
void SetProgressFactory(ProgressFactory factory) {
  std::unique_lock lk(FactoryMu());
  Factory() = std::move(factory);
}

std::unique_ptr<ProgressSink> StartProgress(const Context& ctx,
                                            std::string_view verb,
                                            std::string_view noun,
                                            int64_t total) {
  std::unique_ptr<ProgressSink> sink;
  {
    // The factory runs with the shared lock held. Transfers can start side by side, but a factory
    // that called SetProgressFactory would wait on its own lock.
    std::shared_lock lk(FactoryMu());
    if (Factory()) sink = Factory()(ctx, verb, noun, total);
  }
  if (!sink) sink = std::make_unique<NoopProgress>();
  return sink;
}

// Hands out a received chunk piece by piece: with a 10-byte chunk and n = 4, the calls return 4, 4
// and 2 bytes, and the next call receives again.
Result<size_t> BlobStreamReader::Read(char* buf, size_t n) {
  // This loops because a chunk may be empty, and returning 0 for it would tell the caller that the
  // stream has ended.
  while (pos_ == buf_.size()) {
    VN_TRY(chunk, stream_->Recv());
    if (!chunk) return size_t{0};
    buf_ = std::move(*chunk->mutable_data());
    pos_ = 0;
  }
  const size_t take = std::min(n, buf_.size() - pos_);
  std::memcpy(buf, buf_.data() + pos_, take);
  pos_ += take;
  return take;
}

// Passes chunks on as they arrive and compares no hash, so checking the content is up to the
// caller. A failing write ends the read with its error, after earlier chunks have already been
// handed over.
Status WriteBlobStream(const Context& ctx, const v1::BlobServiceClient& blob,
                       const v1::SliceRef* slice_ref,
                       std::string_view content_hash, int64_t offset,
                       int64_t length,
                       const std::function<Status(std::string_view)>& write) {
  v1::ReadBlobStreamRequest req;
  if (slice_ref != nullptr) *req.mutable_slice() = *slice_ref;
  req.set_content_hash(std::string(content_hash));
  req.set_offset(offset);
  req.set_length(length);
  VN_TRY(stream, blob.ReadBlobStream(ctx, req));
  for (;;) {
    VN_TRY(chunk, stream->Recv());
    if (!chunk) return Ok();
    if (!chunk->data().empty()) VN_CHECK_OK(write(chunk->data()));
  }
}

Result<std::string> ReadBlobStreamBytes(const Context& ctx,
                                        const v1::BlobServiceClient& blob,
                                        const v1::SliceRef* slice_ref,
                                        std::string_view content_hash,
                                        int64_t offset, int64_t length) {
  std::string out;
  VN_CHECK_OK(WriteBlobStream(ctx, blob, slice_ref, content_hash, offset,
                              length, [&](std::string_view d) {
                                out.append(d);
                                return Ok();
                              }));
  return out;
}

// The stream carries one init message, then the data chunks, then the close that brings the
// response. An empty input sends the init message alone.
Result<v1::UploadBlobResponse> UploadBlobReader(
    const Context& ctx, const v1::BlobServiceClient& blob,
    const v1::SliceRef* slice_ref, std::string_view content_hash, int64_t size,
    cache::Reader& reader) {
  VN_TRY(stream, blob.UploadBlobStream(ctx));
  v1::UploadBlobChunk init;
  if (slice_ref != nullptr) *init.mutable_init()->mutable_slice() = *slice_ref;
  init.mutable_init()->set_content_hash(std::string(content_hash));
  // A negative size means the length is unknown and leaves the field unset; 0 is a real size and
  // is sent.
  if (size >= 0) init.mutable_init()->set_size(size);
  VN_CHECK_OK(stream->Send(init));
  std::string buf(static_cast<size_t>(kStreamChunk), '\0');
  for (;;) {
    // Fill a whole chunk unless the input ends first.
    size_t fill = 0;
    bool done = false;
    while (fill < buf.size()) {
      VN_TRY(n, reader.Read(buf.data() + fill, buf.size() - fill));
      if (n == 0) {
        done = true;
        break;
      }
      fill += n;
    }
    // When the input ends exactly on a chunk boundary, the last round reads nothing, and this test
    // keeps an empty chunk from being sent.
    if (fill > 0) {
      v1::UploadBlobChunk chunk;
      chunk.set_data(buf.data(), fill);
      VN_CHECK_OK(stream->Send(chunk));
    }
    if (done) break;
  }
  VN_TRY(resp, stream->CloseAndRecv());
  return std::move(*resp);
}

}  // namespace vn::transfer
