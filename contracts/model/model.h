// Plain rules about the service's identifiers and names, shared by the client
// and the service: the main line's ref, short and lookup forms of changeset
// and commit ids, slice handles, roles and their ranks, secret names, owner
// e-mail addresses, group references, check statuses, and the one-line
// description of who made a change.
#ifndef VN_CONTRACTS_MODEL_MODEL_H_
#define VN_CONTRACTS_MODEL_MODEL_H_

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.h"

namespace vn::model {

// Every failure of this package has this kind; its text is "invalid:
// <message>".
inline constexpr vn::ErrorKind kErrInvalid{"invalid"};

// The ref of a slice's main line: what a checkout follows and a changeset
// lands on.
inline constexpr std::string_view kMainRef = "refs/global/main";

// "cs_0123456789abcdef" -> "0123456789": at most 10 characters after "cs_".
std::string ShortChangesetID(std::string_view id);
// A typed prefix of a changeset id as a lookup key ("CS_ABCD" -> "cs_abcd").
std::optional<std::string> ChangesetIDLookupPrefix(std::string_view text);
// A typed prefix of a commit id as a lookup key ("sha256:" + 7..64 hex digits).
std::optional<std::string> CommitIDLookupPrefix(std::string_view text);
// The two selectors name the same changeset: both non-empty and equal, or
// both changeset id prefixes whose hex bodies are one a prefix of the other.
bool SameChangesetSelector(std::string_view a, std::string_view b);

struct SliceHandle {
  std::string account;
  std::string slice;
};
// "acme:team/x" and "acme/team/x" -> {acme, team/x}; nullopt when it does not
// split.
std::optional<SliceHandle> SplitSliceHandle(std::string_view text);

vn::Result<std::string> NormalizeAPIKeyMaxRole(std::string_view role);
vn::Result<std::string> NormalizeDelegatedAgentSliceRole(std::string_view slice,
                                                         std::string_view role);

// Place in the role table, highest first; the table size for an unknown role.
int AccountRoleRank(std::string_view role);
int SliceRoleRank(std::string_view role);
inline constexpr int kAccountRoleCount = 6;
inline constexpr int kSliceRoleCount = 4;
// "owner, admin, writer, member, contributor, reader" and "admin, writer, ...".
std::string_view AccountRolesList();
std::string_view SliceRolesList();

// An environment-variable-like name: [A-Z_][A-Z0-9_]*.
bool ValidSliceSecretName(std::string_view name);

vn::Result<std::string> NormalizeGroupAccount(std::string_view text);
vn::Result<std::string> NormalizeGroupName(std::string_view text);
vn::Result<std::string> NormalizeOwnerEmail(std::string_view text);
// "@account/group", or empty when either part is blank.
std::string FormatGroupHandle(std::string_view account, std::string_view group);

struct GroupRef {
  std::string account;
  std::string name;
};
vn::Result<GroupRef> ParseGroupRefStrict(std::string_view text);

// "pass" or "fail", lower-cased; nullopt for anything else.
std::optional<std::string> NormalizeCheckStatus(std::string_view text);
bool IsTerminalCheckRunStatus(std::string_view status);

// Per check name the run that counts for a patchset (of any patchset when
// patchset_id is empty): the highest attempt, on equal attempts the later
// created_at; sorted by check name. Run is the wire CheckRun message (or any
// record with its check_name, patchset_id, attempt and created_at).
template <typename Run>
std::vector<Run> LatestPatchsetCheckRuns(const std::vector<Run>& runs,
                                         std::string_view patchset_id) {
  std::vector<Run> kept;
  for (const Run& r : runs) {
    if (!patchset_id.empty() && r.patchset_id() != patchset_id) continue;
    auto it = std::find_if(kept.begin(), kept.end(), [&](const Run& k) {
      return k.check_name() == r.check_name();
    });
    if (it == kept.end()) {
      kept.push_back(r);
    } else if (r.attempt() > it->attempt() ||
               (r.attempt() == it->attempt() &&
                r.created_at() > it->created_at())) {
      *it = r;
    }
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Run& a, const Run& b) {
    return a.check_name() < b.check_name();
  });
  return kept;
}

// A file put where a folder stands would replace the folder and every file
// in it: such a change is refused with this code, the message of
// FolderInTheWayMessage ("/alice/site is a folder holding 2 files", "... is
// an empty folder") and the hint of FolderInTheWayHint.
inline constexpr std::string_view kFolderInTheWayCode = "is_a_folder";
std::string FolderInTheWayMessage(std::string_view folder, size_t files);
// What the user likely meant (suggestion), then how the folder is replaced:
// by removing it first, with removal ("vn fs rm /alice/site").
std::string FolderInTheWayHint(std::string_view suggestion,
                               std::string_view removal);
// The suggestion of the path inside the folder: folder/name, or a
// placeholder for the name when name is empty.
std::string InsideFolderSuggestion(std::string_view folder,
                                   std::string_view name);

// A folder moved or copied onto a path that holds a file would replace the
// file with the folder: such a change is refused with this code, the message
// of FileInTheWayMessage ("/alice/site/index.html is a file") and the hint of
// FileInTheWayHint.
inline constexpr std::string_view kFileInTheWayCode = "is_a_file";
std::string FileInTheWayMessage(std::string_view file);
// A path the folder could take beside the file (the file's folder and the
// moved folder's name, unless that is the file or the folder itself), then
// how the file is replaced: by removing it first, with removal
// ("vn fs rm /alice/site/index.html").
std::string FileInTheWayHint(std::string_view file, std::string_view folder,
                             std::string_view removal);

// The fields of an ActorAttribution message that the description reads.
struct ActorAttributionFields {
  std::string acting_subject_id;
  std::string acting_username;
  std::string controller_subject_id;
  std::string controller_username;
  std::string daemon_id;
  std::string daemon_name;
  std::string conversation_id;
};
// "builder (for lead) via ci-1, conversation c1"; empty when nobody is known.
std::string FormatActorAttribution(const ActorAttributionFields& a,
                                   std::string_view fallback);
// The same over the wire message (vornwell.core.v1.ActorAttribution), or none.
template <typename Msg>
std::string FormatActorAttribution(const Msg* msg, std::string_view fallback) {
  ActorAttributionFields a;
  if (msg != nullptr) {
    a.acting_subject_id = msg->acting_subject_id();
    a.acting_username = msg->acting_username();
    a.controller_subject_id = msg->controller_subject_id();
    a.controller_username = msg->controller_username();
    a.daemon_id = msg->daemon_id();
    a.daemon_name = msg->daemon_name();
    a.conversation_id = msg->conversation_id();
  }
  return FormatActorAttribution(a, fallback);
}

}  // namespace vn::model

#endif  // VN_CONTRACTS_MODEL_MODEL_H_
