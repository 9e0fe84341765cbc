// BlobService: the content-addressed store. Contents are kept once, named by
// their blob id and found by their content hash.
#include <fmt/format.h>

#include "testing/fakeserver/digest.h"
#include "testing/fakeserver/services.h"

namespace vn::fakeserver {

using rpc::Code;

namespace {

// Both parts are needed: a reference with only an account or only a slice name is treated as if
// none had been given.
bool SliceGiven(const pb::SliceRef& s) {
  return !s.account().empty() && !s.slice().empty();
}

// Uploads for a slice need a role that may propose changes there.
Status CheckUpload(Model& m, const Principal& who, const pb::SliceRef& ref) {
  if (!SliceGiven(ref)) return Ok();
  std::string text = ref.account() + "/" + ref.slice();
  SliceRec* s = m.FindSlice(ref.account(), ref.slice());
  std::string role = s == nullptr ? "" : m.SliceRole(*s, who.subject_id);
  // A missing slice and one where the caller has no role give the same answer, so the reply does
  // not reveal which slices exist.
  if (s == nullptr || role.empty()) {
    return StatusFail(Code::kNotFound, fmt::format("slice {} not found", text));
  }
  // Here the caller has some role and may know of the slice, so the refusal can say plainly that
  // the role is too low.
  if (SliceRoleLevel(role) < SliceRoleLevel("contributor")) {
    return StatusFail(Code::kPermissionDenied,
                      fmt::format("you cannot upload to slice {}", text));
  }
  return Ok();
}

// Accepts a missing principal, because a slice may grant a role to the empty subject. Without a
// slice, being signed in is enough.
Status CheckRead(Model& m, const std::optional<Principal>& who,
                 const pb::SliceRef& ref) {
  if (!SliceGiven(ref)) {
    if (!who)
      return StatusFail(Code::kUnauthenticated, "sign in to read contents");
    return Ok();
  }
  SliceRec* s = m.FindSlice(ref.account(), ref.slice());
  std::string text = ref.account() + "/" + ref.slice();
  if (s == nullptr)
    return StatusFail(Code::kNotFound, fmt::format("slice {} not found", text));
  if (m.SliceRole(*s, who ? who->subject_id : "").empty()) {
    // An anonymous caller is told to sign in, since that may help; a signed-in one without a role
    // gets PermissionDenied.
    if (!who)
      return StatusFail(Code::kUnauthenticated,
                        fmt::format("slice {} is private", text));
    return StatusFail(Code::kPermissionDenied,
                      fmt::format("slice {} is not shared with you", text));
  }
  return Ok();
}

// A content too large for one message is refused as the service does; the
// client streams such contents.
Status CheckMessageSize(size_t size) {
  if (size <= kMaxMessageContent) return Ok();
  return StatusFail(
      Code::kResourceExhausted,
      fmt::format("a content of {} bytes is over the {} bytes one message "
                  "carries; stream it",
                  size, kMaxMessageContent));
}

// Shared by all three upload calls. An empty claimed hash skips the comparison; any other must
// equal the hash computed from the data. Access and size limits are the caller's part.
Result<pb::UploadBlobResponse> Store(Model& m, std::string_view claimed_hash,
                                     std::string data) {
  std::string hash = ContentHash(data);
  if (!claimed_hash.empty() && claimed_hash != hash) {
    return StatusFail(
        Code::kInvalidArgument,
        fmt::format("content hash mismatch: sent {}, content is {}",
                    claimed_hash, hash));
  }
  // data is moved away here, so the hash had to be computed before, and the size is read from the
  // stored blob.
  const Blob& b = m.PutBlob(std::move(data));
  pb::UploadBlobResponse r;
  r.set_blob_id(b.id);
  r.set_content_hash(b.content_hash);
  r.set_size(b.size());
  return r;
}

}  // namespace

Result<pb::GetBlobStatusResponse> BlobService::GetBlobStatus(
    rpc::ServerContext& ctx, const pb::GetBlobStatusRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::GetBlobStatusResponse> {
    VN_CHECK_OK(CheckRead(m, Caller(m, ctx), req.slice()));
    pb::GetBlobStatusResponse r;
    for (const auto& h : req.content_hashes()) {
      const Blob* b = m.FindBlob(h);
      // Unknown hashes are left out without an error. If two of three are known, the answer has
      // two records, and the client uploads the one it does not find.
      if (b == nullptr) continue;
      pb::BlobRecord* rec = r.add_blobs();
      rec->set_id(b->id);
      rec->set_content_hash(h);
      rec->set_size(b->size());
      rec->set_storage_location("memory://" + b->id);
      rec->set_state("available");
    }
    return r;
  });
}

Result<pb::UploadBlobResponse> BlobService::UploadBlob(
    rpc::ServerContext& ctx, const pb::UploadBlobRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::UploadBlobResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_CHECK_OK(CheckUpload(m, who, req.slice()));
    VN_CHECK_OK(CheckMessageSize(req.data().size()));
    return Store(m, req.content_hash(), req.data());
  });
}

Result<pb::UploadBlobsResponse> BlobService::UploadBlobs(
    rpc::ServerContext& ctx, const pb::UploadBlobsRequest& req) {
  return state_.With([&](Model& m) -> Result<pb::UploadBlobsResponse> {
    VN_TRY(who, RequireCaller(m, ctx));
    VN_CHECK_OK(CheckUpload(m, who, req.slice()));
    // Every entry is checked before any is stored, so a bad batch stores
    // nothing.
    for (const auto& e : req.blobs()) {
      VN_CHECK_OK(CheckMessageSize(e.data().size()));
      // Stricter than a single upload: an entry that leaves its hash empty is refused as a
      // mismatch.
      if (e.content_hash() != ContentHash(e.data())) {
        return StatusFail(
            Code::kInvalidArgument,
            fmt::format("content hash mismatch for {}", e.content_hash()));
      }
    }
    pb::UploadBlobsResponse r;
    for (const auto& e : req.blobs()) {
      VN_TRY(one, Store(m, e.content_hash(), e.data()));
      *r.add_blobs() = one;
    }
    return r;
  });
}

Status BlobService::UploadBlobStream(
    rpc::ServerContext& ctx, pb::BlobService_UploadBlobStreamServer& stream) {
  // The caller is checked in a With call of its own, so the state is not held while waiting for
  // the client's messages.
  auto who = state_.With([&](Model& m) { return RequireCaller(m, ctx); });
  if (!who) return std::unexpected(who.error());
  VN_TRY(first, stream.Recv());
  if (first == nullptr || !first->has_init()) {
    return StatusFail(Code::kInvalidArgument,
                      "an upload stream starts with its init message");
  }
  pb::UploadBlobInit init = first->init();
  // The role is checked before any content is read, so a refused client does not send it all
  // first.
  VN_CHECK_OK(state_.With(
      [&](Model& m) { return CheckUpload(m, *who, init.slice()); }));
  std::string data;
  for (;;) {
    VN_TRY(chunk, stream.Recv());
    if (chunk == nullptr) break;
    if (chunk->has_init()) {
      return StatusFail(Code::kInvalidArgument,
                        "init may only be the first message");
    }
    // Only empty pieces are refused, not empty contents: those are uploaded by sending the init
    // message and closing.
    if (chunk->data().empty() || chunk->data().size() > kReadChunkBytes) {
      return StatusFail(Code::kInvalidArgument,
                        fmt::format("a stream piece carries 1 to {} bytes, "
                                    "not {}",
                                    kReadChunkBytes, chunk->data().size()));
    }
    data += chunk->data();
  }
  // The announced size is optional. When given, it catches a stream that ended early, such as 10
  // bytes announced and 8 received, before anything is stored.
  if (init.has_size() && init.size() != static_cast<int64_t>(data.size())) {
    return StatusFail(Code::kInvalidArgument,
                      fmt::format("announced {} bytes, received {}",
                                  init.size(), data.size()));
  }
  VN_TRY(resp, state_.With([&](Model& m) {
    return Store(m, init.content_hash(), std::move(data));
  }));
  return stream.SendAndClose(resp);
}

Status BlobService::ReadBlobStream(
    rpc::ServerContext& ctx, const pb::ReadBlobStreamRequest& req,
    pb::BlobService_ReadBlobStreamServer& stream) {
  auto found = state_.With(
      [&](Model& m) -> Result<std::shared_ptr<const std::string>> {
        VN_CHECK_OK(CheckRead(m, Caller(m, ctx), req.slice()));
        const Blob* b = m.FindBlobByHash(req.content_hash());
        if (b == nullptr) {
          return StatusFail(Code::kNotFound, fmt::format("content {} not found",
                                                         req.content_hash()));
        }
        // Returns the shared pointer, not the text, so the content stays alive while it is sent
        // outside the state.
        return b->data;
      });
  if (!found) return std::unexpected(found.error());
  const std::string* content = found->get();
  // Must come before the casts below, which would turn a negative number into a huge unsigned one.
  if (req.offset() < 0 || req.length() < 0)
    return StatusFail(Code::kInvalidArgument, "negative range");
  // An offset past the end is cut to the content's size, which gives an empty stream with Ok, not
  // an error.
  size_t off = std::min(static_cast<size_t>(req.offset()), content->size());
  // A length of 0 means up to the end. For 10 bytes and offset 4, length 3 ends at 7, while length
  // 20 is cut to 10.
  size_t end =
      req.length() == 0
          ? content->size()
          : std::min(content->size(), off + static_cast<size_t>(req.length()));
  for (size_t pos = off; pos < end; pos += kReadChunkBytes) {
    pb::ReadBlobChunk chunk;
    chunk.set_data(content->data() + pos, std::min(kReadChunkBytes, end - pos));
    // The offset counts from the start of the content, not of the requested range, so a client can
    // place each piece directly.
    chunk.set_offset(static_cast<int64_t>(pos));
    chunk.set_content_hash(req.content_hash());
    VN_CHECK_OK(stream.Send(chunk));
  }
  return Ok();
}

}  // namespace vn::fakeserver
