// A lazy workspace's base manifest, binary or JSON; what decodes encodes and
// decodes back to the same entries.
#include <cstdlib>

#include "client/lazyfs/manifest_file.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto entries = vn::lazyfs::DecodeManifest(vn::fuzz::Bytes(data, size));
  if (!entries) return 0;
  auto again = vn::lazyfs::DecodeBinaryManifest(
      vn::lazyfs::EncodeManifestBytes(*entries));
  if (!again || *again != *entries) std::abort();
  return 0;
}
