/*
 * Brings ids, roles, group names, emails and statuses typed by people into one standard form, and
 * words messages about actors and about files and folders in each other's way. Most functions that
 * take typed text trim it, and lower-case it where case does not matter, before checking it. Bad
 * input gives an error made by Invalid, an empty optional or an empty string, depending on the
 * function. There is no state beyond constant role tables.
 */
#include "contracts/model/model.h"

#include <array>
#include <cstdint>

#include "core/encoding/ascii.h"
#include "core/encoding/quote.h"
#include "core/encoding/utf8.h"
#include "core/strings/strings.h"

namespace vn::model {

namespace {

using encoding::TrimSpace;

// Accepts lower-case digits only, so callers must lower-case their text first.
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::unexpected<vn::Error> Invalid(std::string message) {
  return vn::Fail(kErrInvalid, "invalid: " + message);
}

// The position in the table is the rank, with owner at 0. AccountRolesList spells out the same
// names in the same order for messages, so the two must change together.
constexpr std::array<std::string_view, 6> kAccountRoles = {
    "owner", "admin", "writer", "member", "contributor", "reader"};
constexpr std::array<std::string_view, 4> kSliceRoles = {
    "admin", "writer", "contributor", "reader"};

// An unknown role gets the table size, one past the last rank, so comparing with the count tells
// known from unknown. Ranks of the two tables don't compare: reader is 5 for accounts and 3 for
// slices.
template <size_t N>
int Rank(const std::array<std::string_view, N>& table, std::string_view role) {
  for (size_t i = 0; i < N; i++) {
    if (table[i] == role) return static_cast<int>(i);
  }
  return static_cast<int>(N);
}

vn::Result<std::string> NormalizeGroupSlug(std::string_view text,
                                           std::string_view what) {
  std::string s = strings::TrimLower(text);
  // Underscores become hyphens before the edge check, so "Dev_Team" gives dev-team while "_team"
  // is refused for starting with a hyphen.
  for (char& c : s) {
    if (c == '_') c = '-';
  }
  std::string w(what);
  if (s.empty()) return Invalid(w + " is required");
  if (s.size() >= 64) return Invalid(w + " must be 63 characters or fewer");
  if (s.front() == '-' || s.back() == '-') {
    return Invalid(w + " must not start or end with '-'");
  }
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
      return Invalid(w + " may contain only letters, numbers, '-' or '_'");
    }
  }
  return s;
}

}  // namespace

std::string ShortChangesetID(std::string_view id) {
  if (id.starts_with("cs_")) id.remove_prefix(3);
  // Cut at a character boundary, so a short id is always valid UTF-8.
  return std::string(encoding::TruncateUTF8(id, 10));
}

std::optional<std::string> ChangesetIDLookupPrefix(std::string_view text) {
  std::string s = strings::TrimLower(text);
  if (s.empty()) return std::nullopt;
  std::string_view rest = s;
  if (rest.starts_with("cs_")) rest.remove_prefix(3);
  // The length is counted without the prefix: "CS_ABCD" gives cs_abcd, and "cs_abc" with its three
  // digits gives nothing.
  if (rest.size() < 4 || rest.size() > 32) return std::nullopt;
  for (char c : rest) {
    if (!IsHex(c)) return std::nullopt;
  }
  return "cs_" + std::string(rest);
}

std::optional<std::string> CommitIDLookupPrefix(std::string_view text) {
  std::string s = strings::TrimLower(text);
  std::string_view rest = s;
  if (rest.starts_with("sha256:")) rest.remove_prefix(7);
  // 64 hex digits are a whole SHA-256 digest; shorter text down to seven digits is taken as a
  // prefix of one.
  if (rest.size() < 7 || rest.size() > 64) return std::nullopt;
  for (char c : rest) {
    if (!IsHex(c)) return std::nullopt;
  }
  return "sha256:" + std::string(rest);
}

std::optional<SliceHandle> SplitSliceHandle(std::string_view text) {
  std::string_view s = TrimSpace(text);
  // A colon wins wherever it stands, so "a/b:c" splits into a/b and c. Without one the first slash
  // splits, and "a/b/c" gives a and b/c.
  char sep = s.find(':') != std::string_view::npos ? ':' : '/';
  size_t at = s.find(sep);
  if (at == std::string_view::npos || at == 0 || at + 1 == s.size()) {
    return std::nullopt;
  }
  return SliceHandle{std::string(s.substr(0, at)),
                     std::string(s.substr(at + 1))};
}

vn::Result<std::string> NormalizeAPIKeyMaxRole(std::string_view role) {
  std::string r = strings::TrimLower(role);
  // An empty role is accepted and returned empty, leaving its meaning to the caller.
  if (r.empty() || r == "reader" || r == "contributor" || r == "writer")
    return r;
  return Invalid("max_role must be reader, contributor, or writer");
}

vn::Result<std::string> NormalizeDelegatedAgentSliceRole(
    std::string_view slice, std::string_view role) {
  std::string r = strings::TrimLower(role);
  // Role and slice depend on each other: neither given yields an empty role, a role without a
  // slice is refused, and a slice without a role means contributor.
  if (TrimSpace(slice).empty()) {
    if (r.empty()) return r;
    return Invalid("role requires a slice");
  }
  if (r.empty()) return std::string("contributor");
  if (SliceRoleRank(r) < kSliceRoleCount) return r;
  return Invalid("role must be one of " + std::string(SliceRolesList()));
}

int AccountRoleRank(std::string_view role) { return Rank(kAccountRoles, role); }
int SliceRoleRank(std::string_view role) { return Rank(kSliceRoles, role); }
std::string_view AccountRolesList() {
  return "owner, admin, writer, member, contributor, reader";
}
std::string_view SliceRolesList() {
  return "admin, writer, contributor, reader";
}

bool ValidSliceSecretName(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); i++) {
    char c = name[i];
    // A digit is allowed from the second character on, so A1 passes and 1A does not; lower-case
    // letters are refused, not converted.
    bool ok =
        (c >= 'A' && c <= 'Z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

vn::Result<std::string> NormalizeGroupAccount(std::string_view text) {
  return NormalizeGroupSlug(text, "account");
}

vn::Result<std::string> NormalizeGroupName(std::string_view text) {
  return NormalizeGroupSlug(text, "group name");
}

vn::Result<std::string> NormalizeOwnerEmail(std::string_view text) {
  std::string s = strings::TrimLower(text);
  if (s.empty()) return Invalid("owner email is required");
  if (s.size() > 254) return Invalid("owner email is too long");
  // Steps by decoded character, not by byte, so whitespace outside ASCII is found as well.
  for (std::string_view rest = s; !rest.empty();) {
    encoding::DecodedRune r = encoding::DecodeRune(rest);
    if (encoding::IsSpace(r.rune)) {
      return Invalid("owner email must not contain whitespace");
    }
    rest.remove_prefix(r.size);
  }
  size_t at = s.find('@');
  bool ok = at != std::string::npos && at > 0;
  if (ok) {
    std::string_view domain = std::string_view(s).substr(at + 1);
    ok = domain.find('@') == std::string_view::npos &&
         domain.find('.') != std::string_view::npos && domain.front() != '.' &&
         domain.back() != '.';
  }
  if (!ok)
    return Invalid("owner email " + encoding::Quote(s) +
                   " is not a valid address");
  return s;
}

std::string FormatGroupHandle(std::string_view account,
                              std::string_view group) {
  std::string a = strings::TrimLower(account);
  std::string g = strings::TrimLower(group);
  // With either half missing there is no handle. The halves are only trimmed and lower-cased here,
  // not checked as slugs.
  if (a.empty() || g.empty()) return "";
  return "@" + a + "/" + g;
}

vn::Result<GroupRef> ParseGroupRefStrict(std::string_view text) {
  std::string_view s = TrimSpace(text);
  size_t slash = s.find('/');
  // Exactly one slash is required, so "@Acme/Dev_Team" is read as acme and dev-team while "@a/b/c"
  // is refused.
  if (!s.starts_with("@") || slash == std::string_view::npos ||
      s.find('/', slash + 1) != std::string_view::npos) {
    return Invalid("group reference " + encoding::Quote(text) +
                   " must have the form @account/name");
  }
  // The text starts with "@", so slash is at least 1 and slash - 1 cannot wrap. For "@/x" the
  // account is empty and is refused as required.
  VN_TRY(account, NormalizeGroupAccount(s.substr(1, slash - 1)));
  VN_TRY(name, NormalizeGroupName(s.substr(slash + 1)));
  return GroupRef{std::move(account), std::move(name)};
}

std::optional<std::string> NormalizeCheckStatus(std::string_view text) {
  std::string s = strings::TrimLower(text);
  if (s == "pass" || s == "fail") return s;
  return std::nullopt;
}

bool IsTerminalCheckRunStatus(std::string_view status) {
  std::string s = strings::TrimLower(status);
  // Both spellings of canceled count as final. The words differ from those of
  // NormalizeCheckStatus, which takes pass and fail.
  return s == "passed" || s == "failed" || s == "errored" || s == "skipped" ||
         s == "canceled" || s == "cancelled";
}

std::string FormatActorAttribution(const ActorAttributionFields& a,
                                   std::string_view fallback) {
  std::string_view acting_id = TrimSpace(a.acting_subject_id);
  std::string_view acting_name = TrimSpace(a.acting_username);
  std::string_view controller_id = TrimSpace(a.controller_subject_id);
  std::string_view fb = TrimSpace(fallback);
  // The name to show is the acting username, then the fallback, and the bare id only when both are
  // blank.
  std::string_view actor = !acting_name.empty() ? acting_name
                           : !fb.empty()        ? fb
                                                : acting_id;
  if (actor.empty()) return "";
  std::string_view controller = TrimSpace(a.controller_username);
  // The controller's id stands in for a missing name only when it differs from the acting id;
  // otherwise the actor would be shown as working for itself.
  if (controller.empty() && !controller_id.empty() &&
      controller_id != acting_id) {
    controller = controller_id;
  }
  std::string out(actor);
  // Acting name bot with id u2, controller ann with id u1 and daemon d1 give "bot (for ann) via
  // d1". The part in brackets is left out when both names or both ids are the same.
  if (!controller.empty() && controller != actor &&
      (controller_id.empty() || controller_id != acting_id)) {
    out += " (for " + std::string(controller) + ")";
  }
  std::string_view daemon = TrimSpace(a.daemon_name);
  if (daemon.empty()) daemon = TrimSpace(a.daemon_id);
  if (!daemon.empty()) out += " via " + std::string(daemon);
  std::string_view conversation = TrimSpace(a.conversation_id);
  if (!conversation.empty())
    out += ", conversation " + std::string(conversation);
  return out;
}

bool SameChangesetSelector(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  // Equal texts match before any parsing, so this also holds for selectors that are not changeset
  // ids.
  if (a == b) return true;
  auto pa = ChangesetIDLookupPrefix(a);
  auto pb = ChangesetIDLookupPrefix(b);
  if (!pa || !pb) return false;
  std::string_view x = *pa, y = *pb;
  if (x.starts_with("cs_")) x.remove_prefix(3);
  if (y.starts_with("cs_")) y.remove_prefix(3);
  if (x.empty() || y.empty()) return false;
  // Either may be the shorter one: "cs_abcd" and "abcdef12" match. This does not carry over, since
  // abcd1 and abcd2 both match abcd but not each other.
  return x.starts_with(y) || y.starts_with(x);
}

std::string FolderInTheWayMessage(std::string_view folder, size_t files) {
  std::string out(folder);
  if (files == 0) return out + " is an empty folder";
  return out + " is a folder holding " + std::to_string(files) +
         (files == 1 ? " file" : " files");
}

std::string FolderInTheWayHint(std::string_view suggestion,
                               std::string_view removal) {
  return std::string(suggestion) +
         "; to replace the folder, remove it first with " +
         std::string(removal) + ".";
}

std::string InsideFolderSuggestion(std::string_view folder,
                                   std::string_view name) {
  // With no name known, the text shows the form with a placeholder instead of a path that ends in
  // a slash.
  if (name.empty()) {
    return "To put a file inside the folder, name it: " + std::string(folder) +
           "/<name>";
  }
  return "To put it inside the folder, use " + std::string(folder) + "/" +
         std::string(name);
}

std::string FileInTheWayMessage(std::string_view file) {
  return std::string(file) + " is a file";
}

std::string FileInTheWayHint(std::string_view file, std::string_view folder,
                             std::string_view removal) {
  const std::string_view dir = file.substr(0, file.rfind('/'));
  // When folder has no slash, rfind gives npos and adding one wraps to 0, so the whole text is the
  // name.
  const std::string_view name = folder.substr(folder.rfind('/') + 1);
  const std::string beside = std::string(dir) + "/" + std::string(name);
  // For file /a/b and folder /x/docs the suggestion is /a/docs. It is left out when it equals the
  // file or the folder, as it would not be a new path, or when folder ends in a slash and gives no
  // name.
  std::string out =
      beside == file || beside == folder || name.empty()
          ? std::string("To keep the file, give the folder a path that is free")
          : "To keep the file, give the folder a path that is free, such as " +
                beside;
  return out + "; to replace the file, remove it first with " +
         std::string(removal) + ".";
}

}  // namespace vn::model
