/*
 * Checks a web address and hands it to the desktop's opener. The address is trimmed and screened
 * for characters that must not reach a command line, then split into scheme, host and remainder;
 * the scheme and host decide whether it is accepted, and the scheme and remainder are joined again
 * as the result. Opening uses only that rebuilt text, so nothing is started for an address that
 * fails the check.
 */
#include "cli/clibase/browser.h"

#include "core/encoding/ascii.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "platform/process.h"

namespace vn::clibase {

namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

struct ParsedURL {
  std::string scheme;  // lower case
  std::string host;    // host and port, without user information
  std::string rest;    // everything after "scheme:"
};

// An RFC 3986 reference, as far as the browser check needs it.
vn::Result<ParsedURL> ParseBrowserURL(std::string_view raw) {
  auto fail = [&](std::string why) {
    return Fail("parse " + encoding::Quote(raw) + ": " + why);
  };
  for (char c : raw) {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and be
    // taken for control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return fail("net/url: invalid control character in URL");
    }
  }
  ParsedURL u;
  std::string_view rest = raw;
  for (size_t i = 0; i < rest.size(); i++) {
    char c = rest[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      u.scheme = vn::encoding::ToLowerASCII(rest.substr(0, i));
      rest.remove_prefix(i + 1);
    }
    break;
  }
  u.rest = std::string(rest);
  std::string_view before_fragment = rest.substr(0, rest.find('#'));
  for (size_t i = 0; i < before_fragment.size(); i++) {
    if (before_fragment[i] != '%') continue;
    // The length test comes first so that a '%' near the end, as in "/a%4", is refused before the
    // two digits are read.
    if (i + 2 >= before_fragment.size() || !IsHex(before_fragment[i + 1]) ||
        !IsHex(before_fragment[i + 2])) {
      return fail("invalid URL escape " +
                  encoding::Quote(before_fragment.substr(i, 3)));
    }
  }
  std::string_view path = before_fragment.substr(0, before_fragment.find('?'));
  // Without "//" the host stays empty, so "https:example.com" parses here but is refused by
  // ValidateBrowserURL.
  if (path.starts_with("//")) {
    std::string_view authority = path.substr(2);
    authority = authority.substr(0, authority.find('/'));
    // The last '@' ends the user information, so "a@b@host" yields "host".
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
    u.host = std::string(authority);
    size_t colon = u.host.rfind(':');
    // A ']' after the last colon means that colon lies inside an IPv6 literal: "[::1]" has no port
    // to check, while "[::1]:8080" has "8080" checked. An empty port, as in "host:", passes.
    if (colon != std::string::npos &&
        u.host.find(']', colon) == std::string::npos) {
      for (char c : std::string_view(u.host).substr(colon + 1)) {
        if (c < '0' || c > '9') {
          return fail("invalid port " + encoding::Quote(u.host.substr(colon)) +
                      " after host");
        }
      }
    }
  }
  return u;
}

}  // namespace

vn::Result<std::string> ValidateBrowserURL(std::string_view url) {
  std::string u(vn::encoding::TrimSpace(url));
  if (u.empty()) return Fail("browser URL is empty");
  // The address becomes an argument of xdg-open, where a leading '-' could be read as an option.
  if (u.starts_with('-')) return Fail("browser URL must not start with '-'");
  // The explicit length 3 keeps the NUL in the set; without it the view would end before the NUL.
  if (u.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return Fail("browser URL contains control characters");
  }
  auto parsed = ParseBrowserURL(u);
  if (!parsed) return Fail(parsed.error().Wrap("invalid browser URL"));
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return Fail("browser URL must use http or https");
  }
  std::string host(vn::encoding::TrimSpace(parsed->host));
  if (host.empty() || host.starts_with('-')) {
    return Fail("browser URL must include a valid host");
  }
  return parsed->scheme + ":" + parsed->rest;
}

vn::Status OpenBrowserURL(std::string_view url) {
  VN_TRY(normalized, ValidateBrowserURL(url));
  // The address travels as one argument of xdg-open, never through a shell.
  auto program = platform::LookPath("xdg-open");
  if (!program) {
    return Fail(program.error().Wrap("cannot open a browser"));
  }
  return platform::StartDetached({*program, normalized});
}

}  // namespace vn::clibase
