/*
 * Fetches the shared zstd compressor ahead of its first use.
 */
#include "cli/compression.h"

#include "rpc/zstd.h"

namespace vn::cli {

void RegisterMessageCompression() { (void)rpc::zstdCompressor::Default(); }

}  // namespace vn::cli
