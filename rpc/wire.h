// Encodings of the gRPC wire that client and server share: message framing, the
// grpc-timeout header, the percent-encoded grpc-message, base64 of "-bin"
// metadata, the mapping of HTTP statuses to codes, and the message codecs.
#ifndef VN_RPC_WIRE_H_
#define VN_RPC_WIRE_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "rpc/status.h"

namespace vn::rpc::wire {

// "1234567u": the shortest unit that keeps the value within 8 digits (rounded
// up).
std::string EncodeTimeout(std::chrono::nanoseconds d);
// Parses a grpc-timeout value; nullopt when malformed.
std::optional<std::chrono::nanoseconds> ParseTimeout(std::string_view v);

// Numbers the peer sends, range-checked: nullopt when malformed or too large.
// grpc-status: up to 5 decimal digits.
std::optional<int> ParseStatusCode(std::string_view v);
// :status: exactly 3 decimal digits.
std::optional<int> ParseHttpStatus(std::string_view v);

// grpc-message: bytes outside printable ASCII and '%' become %XX.
std::string PercentEncode(std::string_view s);
// The grpc-message value of a status message: PercentEncode of it, cut at a
// character boundary and marked when the value would pass
// kMaxStatusMessageValue. HTTP/2 peers refuse header blocks over 64 KiB, and a
// trailer that cannot be sent would leave the caller without an answer.
inline constexpr size_t kMaxStatusMessageValue = 16u << 10;
inline constexpr std::string_view kStatusMessageCut = " [message truncated]";
std::string StatusMessageValue(std::string_view msg);
// Invalid escapes are kept as they are.
std::string PercentDecode(std::string_view s);

std::string Base64Encode(std::string_view s);  // padded
// Accepts padded and unpadded input.
std::optional<std::string> Base64Decode(std::string_view s);

// The code a non-200 HTTP status stands for.
Code CodeOfHttpStatus(int status);

// A message codec: "gzip" (built in) or "zstd" (the pooled codec).
class Codec {
 public:
  virtual ~Codec() = default;
  virtual std::string_view name() const = 0;
  virtual Result<std::string> Compress(std::string_view data) const = 0;
  // Fails when the result would be larger than limit bytes.
  virtual Result<std::string> Decompress(std::string_view data,
                                         size_t limit) const = 0;
};
// The codec of an encoding name, nullptr for "identity", "" and unknown names.
const Codec* FindCodec(std::string_view name);
// The value advertised in grpc-accept-encoding.
inline constexpr std::string_view kAcceptEncoding = "identity,gzip,zstd";
// Set when decompression failed because of the limit.
inline constexpr ErrorKind kErrTooLarge{"message too large"};

}  // namespace vn::rpc::wire

#endif  // VN_RPC_WIRE_H_
