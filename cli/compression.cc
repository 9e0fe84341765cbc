#include "cli/compression.h"

#include "contracts/grpccomp/grpccomp.h"

namespace vn::cli {

void RegisterMessageCompression() { (void)grpccomp::zstdCompressor::Default(); }

}  // namespace vn::cli
