/*
 * Builds the web addresses that commands print or open, from a base address and a route. The base
 * is parsed into parts with its path decoded, the route's path is joined on in decoded form, and
 * escaping happens once when the parts are written back as text. Parsing and writing therefore
 * have to agree on what is stored decoded (host and path) and what is kept as given (user part,
 * query and fragment). The same escaping rules serve single path segments, and the decoder also
 * reads query values. The end of the code turns API key messages into output records.
 */
#include "cli/clibase/weburl.h"

#include "cli/clibase/error.h"
#include "core/encoding/quote.h"
#include "core/encoding/time.h"
#include "core/encoding/utf8.h"
#include "core/paths/paths.h"

namespace vn::clibase {

namespace {

bool IsAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9');
}

// Where a byte stands in the address, which decides the reserved characters that may appear there
// unescaped.
enum class Mode { kPath, kPathSegment, kHost };

// Letters and digits pass in each mode, and bytes from 0x80 up fall through to true. So does '%',
// which means text that is already escaped must be decoded first, or "%20" would become "%2520".
bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsAlnum(c)) return false;
  if (mode == Mode::kHost) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      // A whole path keeps its slashes and escapes '?', which would otherwise start the query.
      if (mode == Mode::kPath) return c == '?';
      // Inside one segment a slash is data, so "a/b" becomes "a%2Fb" here but stays "a/b" as a
      // whole path.
      if (mode == Mode::kPathSegment)
        return c == '/' || c == ';' || c == ',' || c == '?';
      return false;
  }
  return true;
}

std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Goes byte by byte, so a character of several bytes gives several escapes: "é" becomes
  // "%C3%A9". The bytes must be unsigned, as a negative char would index outside kHex.
  for (unsigned char c : s) {
    if (ShouldEscape(c, mode)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The digit's value from 0 to 15, or -1 for anything else, which the decoder uses to detect a bad
// escape.
int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding as the URL parser does it; host characters that would need
// escaping are refused.
vn::Result<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '%') {
      // The length is tested first so that both digits exist before they are read: in "%4" the
      // index i + 2 equals the size and the escape is refused.
      if (i + 2 >= s.size() + 0 || HexVal(s[i + 1]) < 0 ||
          HexVal(s[i + 2]) < 0) {
        std::string_view bad = s.substr(i, 3);
        return vn::Fail("invalid URL escape " + vn::encoding::Quote(bad));
      }
      // For "%2F" this is 2 * 16 + 15 = 47, a slash. The decoded byte is appended without the host
      // check below.
      out += static_cast<char>(HexVal(s[i + 1]) * 16 + HexVal(s[i + 2]));
      i += 2;
      continue;
    }
    // Bytes from 0x80 up are let through in a host, although ShouldEscape would say yes to them;
    // an ASCII blank is refused.
    if (mode == Mode::kHost && static_cast<unsigned char>(c) < 0x80 &&
        ShouldEscape(static_cast<unsigned char>(c), mode)) {
      return vn::Fail("invalid character " +
                      vn::encoding::Quote(std::string(1, c)) + " in host name");
    }
    out += c;
  }
  return out;
}

// An address in parts. Only host and path are decoded; the other text parts go back out just as
// they were read, so a caller that changes raw_query must supply it already escaped.
struct URL {
  std::string scheme;
  std::string userinfo;  // as given, without "@"
  std::string host;      // host and port
  std::string path;      // decoded
  std::string raw_query;
  bool has_fragment = false;
  std::string fragment;  // as given

  // The host without port or brackets. For "[::1]:8082" the closing bracket is at 4, so three
  // characters from 1 give "::1"; the bracket case comes first because the colons inside are no
  // port separators.
  std::string Hostname() const {
    std::string_view h = host;
    if (h.starts_with('[')) {
      size_t end = h.find(']');
      return std::string(
          h.substr(1, end == std::string_view::npos ? h.size() : end - 1));
    }
    size_t colon = h.rfind(':');
    return std::string(colon == std::string_view::npos ? h
                                                       : h.substr(0, colon));
  }

  std::string String() const {
    std::string out;
    if (!scheme.empty()) out += scheme + ":";
    if (!scheme.empty() || !host.empty() || !userinfo.empty()) {
      out += "//";
      if (!userinfo.empty()) out += userinfo + "@";
      out += host;
    }
    std::string p = Escape(path, Mode::kPath);
    // Without this slash a relative path would run into the host name.
    if (!p.empty() && p[0] != '/' && !host.empty()) out += '/';
    out += p;
    if (!raw_query.empty()) out += "?" + raw_query;
    if (has_fragment) out += "#" + fragment;
    return out;
  }
};

vn::Result<URL> ParseURL(std::string_view raw) {
  auto fail = [&](const vn::Error& e) {
    return vn::Fail("parse " + vn::encoding::Quote(raw) + ": " + e.Text());
  };
  URL u;
  std::string_view rest = raw;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.has_fragment = true;
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  for (char c : rest) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return fail(vn::Error("net/url: invalid control character in URL"));
    }
  }
  // The scheme: a letter, then letters, digits, "+", "-" or ".", up to ":".
  for (size_t i = 0; i < rest.size(); i++) {
    char c = rest[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      // A digit or sign cannot start a scheme, so the text is then read as having none.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail(vn::Error("missing protocol scheme"));
      u.scheme = std::string(rest.substr(0, i));
      for (char& s : u.scheme) {
        if (s >= 'A' && s <= 'Z') s = static_cast<char>(s - 'A' + 'a');
      }
      rest.remove_prefix(i + 1);
    }
    break;
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view()
                                           : rest.substr(slash);
    // The last '@' separates the user part, so an earlier one stays inside it: "a@b@h" gives "a@b"
    // and host "h".
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      u.userinfo = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    auto host = Unescape(authority, Mode::kHost);
    if (!host) return fail(host.error());
    u.host = std::move(*host);
    // A colon with a ']' after it lies inside a bracketed IPv6 address and starts no port: "[::1]"
    // skips this check, while "[::1]:80x" fails it. An empty port, as in "h:", passes.
    if (size_t colon = u.host.rfind(':');
        colon != std::string::npos &&
        u.host.find(']', colon) == std::string::npos) {
      std::string_view port = std::string_view(u.host).substr(colon + 1);
      for (char c : port) {
        if (c < '0' || c > '9') {
          return fail(vn::Error("invalid port " +
                                vn::encoding::Quote(u.host.substr(colon)) +
                                " after host"));
        }
      }
    }
  }
  auto path = Unescape(rest, Mode::kPath);
  if (!path) return fail(path.error());
  u.path = std::move(*path);
  return u;
}

// One code and one hint for addresses that parse but cannot be used; errors from ParseURL itself
// are passed on without them.
vn::Error InvalidWebURL(std::string message) {
  return UserError(
      "invalid_web_url", std::move(message),
      "Pass --web-url http://127.0.0.1:8082 for a local server, or an https "
      "address.");
}

}  // namespace

// The first non-empty variable wins, in the order listed, and then the built-in address. An empty
// getenv is allowed and skips the variables.
std::string DefaultWebURL(const EnvReader& getenv) {
  if (getenv) {
    for (const char* name : {"VN_WEB_URL", "VORNWELL_WEB_URL"}) {
      std::string v = getenv(name);
      if (!v.empty()) return v;
    }
  }
  return std::string(kBuiltinWebURL);
}

std::string PathEscape(std::string_view s) {
  return Escape(s, Mode::kPathSegment);
}

// Form-style escaping, unlike PathEscape: a blank becomes '+', so a real plus has to become "%2B",
// and each reserved character is escaped. "a b&c" gives "a+b%26c".
std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (IsAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The first value of key, decoded, or nullopt when it is absent. The whole query is still read
// after a match, so a malformed pair further on also gives nullopt. A key without '=' counts as
// present with an empty value.
std::optional<std::string> QueryValue(std::string_view raw_query,
                                      std::string_view key) {
  // Decodes a key or value the way a query is read: "+" is a blank.
  auto decode = [](std::string_view part) -> std::optional<std::string> {
    std::string plus(part);
    for (char& c : plus) {
      // Has to happen before the percent-decoding, or a plus written as "%2B" would turn into a
      // blank too.
      if (c == '+') c = ' ';
    }
    auto d = Unescape(plus, Mode::kPath);
    if (!d) return std::nullopt;
    return *d;
  };
  std::optional<std::string> found;
  while (!raw_query.empty()) {
    size_t amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view()
                                              : raw_query.substr(amp + 1);
    // A semicolon is not taken as a separator; it makes the whole query unreadable.
    if (pair.find(';') != std::string_view::npos) return std::nullopt;
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto k = decode(pair.substr(0, eq));
    auto v = decode(eq == std::string_view::npos ? std::string_view()
                                                 : pair.substr(eq + 1));
    if (!k || !v) return std::nullopt;
    // Later duplicates are ignored: "a=1&a=2" gives "1" for "a".
    if (!found && *k == key) found = std::move(*v);
  }
  return found;
}

vn::Result<std::string> WebRouteURL(std::string_view base,
                                    std::string_view route,
                                    const EnvReader& getenv) {
  std::string b(vn::encoding::TrimSpace(base));
  if (b.empty()) b = DefaultWebURL(getenv);
  // Must precede parsing: in "localhost:8082" the parser would take "localhost" for the scheme.
  if (b.find("://") == std::string::npos) b = "http://" + b;
  VN_TRY(u, ParseURL(b));
  if (u.scheme != "http" && u.scheme != "https") {
    return vn::Fail(InvalidWebURL("web-url must use http or https"));
  }
  const std::string hostname = u.Hostname();
  std::string_view host = vn::encoding::TrimSpace(hostname);
  if (host.empty() || host.starts_with('-')) {
    return vn::Fail(InvalidWebURL("web-url must include a valid host"));
  }
  std::string_view r = vn::encoding::TrimSpace(route);
  if (r.empty()) {
    if (u.path.empty()) u.path = "/";
    return u.String();
  }
  size_t q = r.find('?');
  std::string_view path_part = vn::encoding::TrimSpace(r.substr(0, q));
  // Trailing slashes go because each branch below adds a path that begins with one.
  std::string base_path = u.path;
  while (base_path.ends_with('/')) base_path.pop_back();
  if (path_part.empty() || path_part == "/") {
    u.path = base_path + "/";
  } else {
    // The route's path is address text: escapes in it are decoded once here and
    // written back when the address is built, never escaped twice.
    auto decoded = Unescape(path_part, Mode::kPath);
    // Text that is not valid escaping is taken literally: "100%" stays as it is here and is
    // written as "100%25".
    std::string p = decoded ? *decoded : std::string(path_part);
    if (!p.starts_with('/')) p = "/" + p;
    std::string cleaned = paths::Clean(p);
    u.path = base_path + cleaned;
    // Puts back a trailing slash that the route had; the root is left out because it would end in
    // two.
    if (path_part.ends_with('/') && cleaned != "/") u.path += '/';
  }
  // A route with a '?' replaces the base's query, even with an empty one; a route without it
  // leaves the base's query in place. The base's fragment is kept in both cases.
  if (q != std::string_view::npos) u.raw_query = std::string(r.substr(q + 1));
  return u.String();
}

vn::Result<std::string> WebResourceURL(std::string_view route,
                                       const EnvReader& getenv) {
  return WebRouteURL(DefaultWebURL(getenv), route, getenv);
}

// Returns an empty string both for a missing or blank reference and when the address cannot be
// built, so callers need only test for empty.
std::string WebSliceResourceURL(const vornwell::core::v1::SliceRef* ref,
                                const EnvReader& getenv) {
  if (ref == nullptr || vn::encoding::TrimSpace(ref->account()).empty() ||
      vn::encoding::TrimSpace(ref->slice()).empty()) {
    return "";
  }
  // The names are escaped before joining so that a '?' in one is not read as the start of the
  // route's query; WebRouteURL decodes it and writes it back as "%3F".
  auto url = WebResourceURL(
      "/slices/" + PathEscape(ref->account()) + "/" + PathEscape(ref->slice()),
      getenv);
  return url ? *url : "";
}

// The table is built once, on the first call, and shared by reference. A new output field needs an
// entry here and an assignment in APIKeyToOutput.
const FieldTable<APIKeyOutput>& APIKeyOutput::JSONFields() {
  using F = FieldTable<APIKeyOutput>;
  using K = APIKeyOutput;
  static const F table{
      F::Always("id", &K::id),
      F::Always("name", &K::name),
      F::Always("created_at", &K::created_at),
      F::OmitEmpty("last_used_at", &K::last_used_at),
      F::OmitEmpty("expires_at", &K::expires_at),
      F::OmitEmpty("revoked_at", &K::revoked_at),
      F::Always("active", &K::active),
      F::OmitEmpty("slice_ids", &K::slice_ids),
      F::OmitEmpty("slices", &K::slices),
      F::OmitEmpty("write_paths", &K::write_paths),
      F::OmitEmpty("max_changesets", &K::max_changesets),
      F::OmitEmpty("changesets_used", &K::changesets_used),
      F::OmitEmpty("delegator_subject_id", &K::delegator_subject_id),
      F::OmitEmpty("max_role", &K::max_role),
      F::OmitEmpty("parent_key_id", &K::parent_key_id),
      F::OmitEmpty("purpose", &K::purpose),
      F::OmitEmpty("daemon_id", &K::daemon_id),
      F::OmitEmpty("conversation_id", &K::conversation_id),
  };
  return table;
}

APIKeyOutput APIKeyToOutput(const vornwell::core::v1::ApiKey* key) {
  APIKeyOutput out;
  if (key != nullptr) {
    out.id = key->id();
    out.name = key->name();
    out.created_at = key->created_at();
    out.last_used_at = key->last_used_at();
    out.expires_at = key->expires_at();
    out.revoked_at = key->revoked_at();
    out.slice_ids.assign(key->slice_ids().begin(), key->slice_ids().end());
    out.slices.assign(key->slices().begin(), key->slices().end());
    out.write_paths.assign(key->write_paths().begin(),
                           key->write_paths().end());
    out.max_changesets = key->max_changesets();
    out.changesets_used = key->changesets_used();
    out.delegator_subject_id = key->delegator_subject_id();
    out.max_role = key->max_role();
    out.parent_key_id = key->parent_key_id();
    out.purpose = key->purpose();
    out.daemon_id = key->daemon_id();
    out.conversation_id = key->conversation_id();
  }
  // The message's own fields decide this: a non-empty revoked_at settles it, and the expiry is
  // looked at only for keys that were not revoked.
  out.active = out.revoked_at.empty();
  if (out.active && !out.expires_at.empty()) {
    auto expires = vn::encoding::ParseRFC3339(out.expires_at);
    if (expires) {
      auto now =
          vn::encoding::Time::FromSystem(std::chrono::system_clock::now());
      // The comparison is strict, so a key is already inactive at the exact moment it expires. The
      // answer depends on the local clock at the time of the call.
      out.active = *expires > now;
    }
  }
  return out;
}

}  // namespace vn::clibase
