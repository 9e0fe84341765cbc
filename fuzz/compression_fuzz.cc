// The decompressors with their limits: gRPC's gzip and zstd message codecs and
// the zstd frames of the workspace metadata files. Nothing may come out larger
// than the limit asked for.
#include "cli/internal/workspace/meta_codec.h"
#include "fuzz/fuzz.h"
#include "rpc/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view in = vn::fuzz::Bytes(data + 1, size - 1);
  const size_t limit = size_t{1} << (data[0] % 20);
  for (const char* name : {"gzip", "zstd"}) {
    const vn::rpc::wire::Codec* codec = vn::rpc::wire::FindCodec(name);
    auto out = codec->Decompress(in, limit);
    if (out && out->size() > limit) __builtin_trap();
  }
  // The metadata frames, bounded as a record with a one-byte header whose
  // entries take at most 64 bytes each, as many as the first byte says.
  auto meta = vn::workspace::internal::MetaDecompress(
      in, [](std::string_view head) -> std::optional<uint64_t> {
        if (head.empty()) return std::nullopt;
        return 1 + static_cast<uint8_t>(head[0]) * uint64_t{64};
      });
  if (meta && !meta->empty() &&
      meta->size() > 1 + static_cast<uint8_t>((*meta)[0]) * size_t{64})
    __builtin_trap();
  return 0;
}
