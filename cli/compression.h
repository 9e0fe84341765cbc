// Message compression: the "zstd" codec known to every connection by name, so
// that a call can ask for it and a reply compressed with it is decoded. No
// connection compresses by default; bulk transfers ask call by call.
#ifndef VN_CLI_COMPRESSION_H_
#define VN_CLI_COMPRESSION_H_

#include <string_view>

namespace vn::cli {

inline constexpr std::string_view kZstdCompressor = "zstd";

// Makes the pooled codec ready; called once at start-up.
void RegisterMessageCompression();

}  // namespace vn::cli

#endif  // VN_CLI_COMPRESSION_H_
