/*
 * Builds the user agent text from parts that callers supply. Kind, os and arch are trimmed,
 * lower-cased and matched against fixed lists, while the version is filtered one character at a
 * time, so FormatUserAgent joins only reduced text.
 */
#include "contracts/clientversion/clientversion.h"

#include <initializer_list>

#include "core/encoding/ascii.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"

namespace vn::clientversion {

namespace {

// Lower-case and trimmed.
std::string OneOf(std::string_view s,
                  std::initializer_list<std::string_view> known) {
  std::string v = strings::TrimLower(s);
  // Empty stays empty instead of becoming other, which lets FormatUserAgent leave out the
  // platform.
  if (v.empty()) return v;
  for (std::string_view k : known) {
    if (v == k) return v;
  }
  return "other";
}

std::string SanitizeToken(std::string_view s) {
  std::string out;
  for (char c : encoding::TrimSpace(s)) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '+' ||
              c == '-';
    // Drops the character and goes on, so 1.2.3 (beta)/x gives 1.2.3betax.
    if (!ok) continue;
    out += c;
    // Counts kept characters, not those read.
    if (out.size() == 48) break;
  }
  return out;
}

}  // namespace

std::string FormatUserAgent(std::string_view kind, std::string_view version,
                            std::string_view os, std::string_view arch) {
  std::string k = strings::TrimLower(kind);
  if (k != "cli" && k != "web" && k != "mountd" && k != "runner") k = "cli";
  std::string v = SanitizeToken(version);
  if (v.empty()) v = "dev";
  std::string o = OneOf(os, {"linux", "darwin", "freebsd", "windows"});
  std::string a = OneOf(arch, {"386", "arm", "amd64", "arm64"});
  std::string ua = "vornwell-" + k + "/" + v;
  if (!o.empty() && !a.empty()) ua += " (" + o + "/" + a + ")";
  return ua;
}

}  // namespace vn::clientversion
