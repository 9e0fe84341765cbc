// What a gRPC peer sends: the length-prefixed message framing (taken in pieces
// of the sizes the first byte picks), each message decoded as an answer would
// be under its compression, and trailers of "name: value" lines with their
// status, message, details, timeout and binary metadata.
#include "rpc/call.h"
#include "rpc/health.pb.h"
#include "fuzz/fuzz.h"

namespace {
namespace internal = vn::rpc::internal;

void Frames(std::string_view in, size_t chunk, const std::string& encoding) {
  internal::ByteQueue q;
  internal::MessageReader reader;
  size_t taken = 0;
  while (true) {
    if (!in.empty()) {
      size_t n = std::min(chunk, in.size());
      q.Append(in.data(), n);
      in.remove_prefix(n);
    }
    auto step = reader.Take(q, 1 << 16, &taken);
    if (step == internal::MessageReader::Step::kFailed) return;
    if (step == internal::MessageReader::Step::kMessage) {
      grpc::health::v1::HealthCheckResponse msg;
      (void)internal::DecodeMessage(reader.body(), reader.compressed(),
                                    encoding, 1 << 16, &msg, false);
      continue;
    }
    if (in.empty()) return;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kEncodings[] = {"identity", "gzip", "zstd", "x"};
  auto parts = vn::fuzz::Parts(vn::fuzz::Bytes(data + 1, size - 1), 2);
  Frames(parts[0], 1 + data[0] % 64, kEncodings[(data[0] >> 6) % 4]);

  std::vector<internal::Header> trailers;
  std::string_view t = parts[1];
  while (!t.empty()) {
    size_t nl = t.find('\n');
    std::string_view line = t.substr(0, nl);
    size_t colon = line.find(": ");
    if (colon != std::string_view::npos) {
      trailers.push_back({std::string(line.substr(0, colon)),
                          std::string(line.substr(colon + 2))});
    }
    if (nl == std::string_view::npos) break;
    t.remove_prefix(nl + 1);
  }
  (void)internal::StatusFromTrailers(trailers);
  (void)internal::ToMetadata(trailers);
  for (const auto& h : trailers) {
    (void)vn::rpc::wire::ParseTimeout(h.value);
    (void)vn::rpc::wire::ParseHttpStatus(h.value);
    (void)internal::IsGrpcContentType(h.value);
  }
  return 0;
}
