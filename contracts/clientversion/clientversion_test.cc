/*
 * Compares whole user agent strings for well-formed, unknown, blank and overlong parts.
 */
#include "contracts/clientversion/clientversion.h"

#include <gtest/gtest.h>

namespace vn::clientversion {
namespace {

TEST(ClientVersionTest, FormatUserAgent) {
  // An unknown platform such as Plan9 becomes other, but a blank os or arch removes the whole
  // bracket. The accented letter is two UTF-8 bytes, both dropped by the version filter, which
  // leaves caf. Sixty digits are cut to 48.
  struct Case {
    std::string kind, version, os, arch, want;
  } cases[] = {
      {" Runner ", "1.4.0", "windows", "amd64",
       "vornwell-runner/1.4.0 (windows/amd64)"},
      {"cli", "0.3.1", std::string(kOS), std::string(kArch),
       "vornwell-cli/0.3.1 (linux/amd64)"},
      {"agent", "1", "linux", "arm64", "vornwell-cli/1 (linux/arm64)"},
      {"MOUNTD", "", "Darwin", "386", "vornwell-mountd/dev (darwin/386)"},
      {"web", " 1.2.3 (beta)/x ", "linux", "arm",
       "vornwell-web/1.2.3betax (linux/arm)"},
      {"cli", std::string(60, '7'), "linux", "amd64",
       "vornwell-cli/" + std::string(48, '7') + " (linux/amd64)"},
      {"cli", "1.0", "Plan9", "amd64", "vornwell-cli/1.0 (other/amd64)"},
      {"cli", "1.0", "linux", "x86_64", "vornwell-cli/1.0 (linux/other)"},
      {"cli", "", "", "amd64", "vornwell-cli/dev"},
      {"", "caf\u00e9", "linux", " ", "vornwell-cli/caf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatUserAgent(c.kind, c.version, c.os, c.arch), c.want);
  }
}

}  // namespace
}  // namespace vn::clientversion
