/*
 * Exposes the build's version, commit, time and release key as functions; each macro gets a
 * fallback when nothing has defined it earlier.
 */
#include "cli/buildinfo.h"

#ifdef VN_BUILD_STAMP_HEADER
#include "cli/build_stamp.h"
#endif
#ifndef VN_BUILD_VERSION
#define VN_BUILD_VERSION "dev"
#endif
#ifndef VN_BUILD_COMMIT
#define VN_BUILD_COMMIT ""
#endif
#ifndef VN_BUILD_TIME
#define VN_BUILD_TIME ""
#endif
#ifndef VN_BUILD_RELEASE_PUBLIC_KEY
#define VN_BUILD_RELEASE_PUBLIC_KEY ""
#endif

namespace vn::cli {

std::string_view BuildVersion() { return VN_BUILD_VERSION; }
std::string_view BuildCommit() { return VN_BUILD_COMMIT; }
std::string_view BuildTime() { return VN_BUILD_TIME; }
std::string_view BuildReleasePublicKey() { return VN_BUILD_RELEASE_PUBLIC_KEY; }

std::string AppVersion() {
  std::string_view v = BuildVersion();
  // The macro may be defined as an empty string, which the #ifndef fallback does not replace.
  if (v.empty()) return "dev";
  return std::string(v);
}

}  // namespace vn::cli
