// Pieces of a call that client and server share: message framing with
// compression, metadata to and from HTTP/2 headers, and the final status in
// trailers.
#ifndef VN_RPC_CALL_H_
#define VN_RPC_CALL_H_

#include <google/protobuf/message.h>

#include <memory>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "rpc/metadata.h"
#include "rpc/status.h"
#include "rpc/transport.h"
#include "rpc/wire.h"

namespace vn::rpc::internal {

// Serializes, checks the size limit, compresses with codec (nullptr: none) and
// frames. Too large: ResourceExhausted "grpc: trying to send message larger
// than max (...)".
Result<std::string> EncodeMessage(const google::protobuf::Message& msg,
                                  const wire::Codec* codec, size_t max_size);

// Reads gRPC messages out of a stream's received bytes, releasing them to flow
// control as they are taken, so messages larger than the window still arrive.
class MessageReader {
 public:
  enum class Step { kMessage, kNeedMore, kFailed };
  // Takes what it can from in (caller holds the stream lock). *taken grows by
  // the bytes removed. On kMessage, body() holds the payload as sent.
  Step Take(ByteQueue& in, size_t max_size, size_t* taken);
  bool in_message() const { return have_header_; }
  bool compressed() const { return flag_ == 1; }
  std::string body() { return std::move(body_); }
  const Error& error() const { return error_; }

 private:
  bool have_header_ = false;
  uint8_t flag_ = 0;
  size_t len_ = 0;
  std::string body_;
  Error error_;
};

// Decodes one payload into msg: decompresses per the flag and the peer's
// grpc-encoding, checks the limit after decompression, parses.
Status DecodeMessage(std::string body, bool compressed,
                     const std::string& encoding, size_t max_size,
                     google::protobuf::Message* msg, bool server);

// Metadata of received headers: pseudo-headers and the status keys left out,
// "-bin" values base64-decoded.
Metadata ToMetadata(const std::vector<Header>& headers);
// Appends metadata as headers, base64-encoding "-bin" values and skipping
// reserved keys.
void AppendMetadata(const Metadata& md, std::vector<Header>* out);
// The first value of a header, or nullptr.
const std::string* FindHeader(const std::vector<Header>& headers,
                              std::string_view name);
// True for "application/grpc", "application/grpc+proto",
// "application/grpc;...".
bool IsGrpcContentType(std::string_view v);

// The status in trailers: nullopt when they carry no grpc-status; an error for
// non-OK.
std::optional<Status> StatusFromTrailers(const std::vector<Header>& trailers);

}  // namespace vn::rpc::internal

#endif  // VN_RPC_CALL_H_
