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
#include "rpc/conn.h"
#include "rpc/metadata.h"
#include "rpc/status.h"
#include "rpc/transport.h"
#include "rpc/wire.h"

namespace vn::rpc::internal {

// Serializes, checks the size limit, compresses with codec (nullptr: none) and
// frames. A message of fewer than compress_from bytes is framed as it is, with
// the compressed flag clear, which every peer reads whatever the call's
// encoding. Too large: ResourceExhausted "grpc: trying to send message larger
// than max (...)".
Result<std::string> EncodeMessage(const google::protobuf::Message& msg,
                                  const wire::Codec* codec, size_t max_size,
                                  size_t compress_from = 0);

// An encoded message framed for sending, as the two pieces that go out one
// after the other: the 5-byte prefix and the payload, compressed with codec
// when one is given. Checked as EncodeMessage checks.
struct FramedMessage {
  std::string prefix;
  std::string payload;
};
Result<FramedMessage> FrameEncoded(std::string payload,
                                   const wire::Codec* codec, size_t max_size);

// The size below which a client sends a message of a compressed call as it
// is. Setting gzip up costs more than a short run's whole use of the
// connection (its compressor's state is some 256 KiB, allocated and cleared
// for each message), and a message this small fits in one packet compressed
// or not, so compressing it saves the peer nothing.
inline constexpr size_t kClientCompressFrom = 1024;

// Reads gRPC messages out of a stream's received bytes, releasing them to flow
// control as they are taken, so messages larger than the window still arrive.
class MessageReader {
 public:
  enum class Step { kMessage, kNeedMore, kFailed };
  // Takes what it can from in (caller holds the stream lock). *taken grows by
  // the bytes removed. On kMessage, body() holds the payload as sent.
  Step Take(ByteQueue& in, size_t max_size, size_t* taken);
  // Takes what it can of one message from bytes that arrive while nothing
  // waits in the stream's queue before them (the stream lock held): the rest
  // of its prefix and of its body, never past its end. Gives the count taken.
  // Once the message is whole, or its prefix refused, it takes nothing more
  // until Take has passed that on.
  size_t Feed(const char* p, size_t n, size_t max_size);
  // Whether Feed would take nothing now.
  bool fed_up() const { return ready_ || failed_; }
  bool in_message() const { return have_header_; }
  bool compressed() const { return flag_ == 1; }
  std::string body() { return std::move(body_); }
  const Error& error() const { return error_; }
  // From now on each uncompressed message's bytes go through filter as they
  // arrive, and body() is what it made of them (a compressed message's body
  // is the payload as sent, filtered once decompressed: DecodeMessage).
  void set_filter(ResponseFilter* filter) { filter_ = filter; }
  // Whether the filter found the last message's bytes to be no message.
  bool refused() const { return refused_; }

 private:
  static constexpr size_t kPrefix = 5;
  // Reads the prefix in head_: the flag and the length, checked.
  bool Prefix(size_t max_size);
  // Adds n bytes of the body; once it is whole, the message has ended.
  void Append(const char* p, size_t n);

  bool have_header_ = false;
  uint8_t flag_ = 0;
  size_t len_ = 0;
  char head_[kPrefix] = {};
  size_t head_len_ = 0;  // bytes of the prefix Feed has taken
  bool ready_ = false;   // Feed took a whole message
  bool failed_ = false;
  ResponseFilter* filter_ = nullptr;
  bool filtering_ = false;  // the message being read goes through filter_
  bool refused_ = false;
  size_t got_ = 0;  // bytes of the body read
  std::string body_;
  Error error_;
};

// The receiving side of a call: messages out of a stream's bytes, with the
// bytes taken given back to the connection's flow control with each message,
// or once a batch has gathered while a large message arrives.
class StreamReader {
 public:
  StreamReader() = default;
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;
  // Takes the stream's data off the body it was reading into, when nothing
  // did (Abandon).
  ~StreamReader();
  enum class Step {
    kMessage,   // lock let go; body() holds the payload
    kNeedMore,  // lock held; wait for more bytes
    kFailed,    // lock held; error() tells why
    kGaveBack,  // a batch went back to flow control (the lock was let go and
                // taken again): look at the stream anew
  };
  // Reads from s->in; lock holds s->mu.
  Step Next(Connection& conn, const std::shared_ptr<Stream>& s,
            std::unique_lock<std::mutex>& lock, size_t max_size);
  // From now on, while nothing waits in s->in, what arrives goes straight
  // into the reader (s->mu held): a message is then copied once from what
  // the socket read, not through the queue first.
  void Route(const std::shared_ptr<Stream>& s, size_t max_size);
  // Nobody reads the stream any more (s.mu held): drops what it holds and
  // gives the bytes to return to flow control once the lock is let go, those
  // taken but not yet returned included.
  size_t Abandon(Stream& s);

  bool in_message() const { return reader_.in_message(); }
  bool compressed() const { return reader_.compressed(); }
  bool refused() const { return reader_.refused(); }
  void set_filter(ResponseFilter* filter) { reader_.set_filter(filter); }
  std::string body() { return reader_.body(); }
  const Error& error() const { return reader_.error(); }

 private:
  // Bytes taken off the stream and not yet given back.
  static constexpr size_t kConsumeBatch = 1 << 16;
  MessageReader reader_;
  size_t pending_ = 0;
  // The stream whose data goes straight into the reader.
  std::weak_ptr<Stream> routed_;
};

// Decodes one payload into msg: decompresses per the flag and the peer's
// grpc-encoding, checks the limit after decompression, passes a compressed
// payload through filter when one is given, parses. With kept set, the
// decompressed bytes are moved there once parsed; a null msg (with kept) is
// not parsed into at all.
Status DecodeMessage(std::string body, bool compressed,
                     const std::string& encoding, size_t max_size,
                     google::protobuf::Message* msg, bool server,
                     std::string* kept = nullptr,
                     ResponseFilter* filter = nullptr);
// The failure of a message whose bytes do not parse as its type.
Error UnparsedMessage(const google::protobuf::Message* msg);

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
