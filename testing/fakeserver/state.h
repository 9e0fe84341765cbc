// The test server's in-memory model: subjects, accounts and memberships,
// sessions and credentials, slices with versioned definitions, and the
// repository (blobs, trees, commits, refs). One mutex guards all of it;
// services reach the model only through State::With, so every call sees and
// leaves a consistent model.
#ifndef VN_TESTING_FAKESERVER_STATE_H_
#define VN_TESTING_FAKESERVER_STATE_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/error.h"
#include "core/strings/strings.h"
#include "proto/core/v1/auth.pb.h"
#include "proto/core/v1/common.pb.h"
#include "proto/core/v1/repository.pb.h"
#include "proto/core/v1/runner.pb.h"
#include "proto/core/v1/slice.pb.h"
#include "rpc/metadata.h"
#include "rpc/status.h"
#include "testing/fakeserver/change_records.h"

namespace vn::fakeserver {

namespace pb = ::vornwell::core::v1;

// The fixed prefixes of the credentials the server issues.
inline constexpr std::string_view kSessionTokenPrefix = "vnsess_";
inline constexpr std::string_view kApiKeyPrefix = "vnk_";
inline constexpr std::string_view kJoinTokenPrefix = "vnj_";
inline constexpr std::string_view kMainRef = "refs/global/main";
inline constexpr std::string_view kDefaultGitHubHost = "github.com";

// A status error, as handlers return them.
inline std::unexpected<Error> StatusFail(rpc::Code code, std::string message) {
  return std::unexpected<Error>(rpc::StatusError(code, std::move(message)));
}

struct Subject {
  std::string id;        // "usr_..." for people, "agent_..." for agents
  std::string username;  // the personal account's slug; empty while it has none
  std::string display_name;
  std::string kind;  // "person" or "agent"
  std::vector<std::string> verified_emails;
  bool operator_ = false;  // may name other owners and add members directly
  std::string created_at;
  // Agents only.
  std::string owner_email;         // the address a self-registered agent named
  std::string registration_token;  // idempotency token of RegisterAgent
  std::string
      registration_key;  // the API key secret handed out at registration
  pb::SliceRef requested_slice;
  std::string requested_role;
  bool claimed = false;
  std::string claimed_at;
  std::vector<std::string>
      owners;  // subject ids of the people owning the agent
  std::string last_active_at;
};

struct AccountMemberRec {
  std::string subject_id;
  std::string role;
};

struct GroupRec {
  pb::AccountGroup group;  // members included
};

struct Account {
  std::string slug;
  std::string kind;           // "user", "agent" or "organization"
  std::string owner_subject;  // personal accounts: the subject that owns it
  std::vector<AccountMemberRec> members;
  std::vector<pb::AccountInvitation> invitations;  // pending only
  std::map<std::string, GroupRec> groups;          // by name
  std::string display_name, description, website, created_at, avatar_version;
  // The default runner pool: runner ids with their display names, in order.
  std::vector<std::pair<std::string, std::string>> ci_daemons;
};

// A folder secret: it applies to the folders of its scope and everything below
// them. Its value leaves the server only through the reveal calls, to owners
// and admins of its account; no listing carries it.
struct FolderSecretRec {
  std::string id;  // "sec_..."
  std::string account;
  std::string name;
  std::vector<std::string> paths;  // account-rooted folders, slices' included
  std::string value;
  std::vector<pb::SliceRef> slices;  // the slices the scope was given as
  bool all_slices = false;
  std::string created_by, updated_by, created_at, updated_at;
};

// A runner that slices and accounts may name in their runner pools: those of
// accounts the caller owns or administers.
struct CIRunnerRec {
  std::string name;
  std::string account;
  // What the runner management calls show and change (runner_service.cc).
  std::string owner;  // subject id of the person or agent that runs it
  std::string display_name;
  std::string runtime = "automation";
  std::string version;
  std::string status = "offline";
  std::string last_seen_at;
  std::string created_at;
  std::vector<std::string> labels;  // server-managed purpose labels
  std::vector<std::string> groups;
  std::vector<pb::SliceRef> exposed_to;
  std::optional<pb::RunnerMetadata> metadata;
  std::optional<pb::RunnerStatsSummary> stats_24h;
  // The answer of GetRunnerStats per window ("24h", "7d", "30d").
  std::map<std::string, pb::GetDaemonStatsResponse> stats;
};

struct LoginCode {
  std::string code;
  std::chrono::system_clock::time_point expires;
  int poll_interval_seconds = 1;
  std::string subject_id;  // set once approved
  std::string token;       // the session token handed out when approved
};

struct ApiKeyRec {
  pb::ApiKey key;
  std::string subject_id;   // whose key it is
  std::string secret_hash;  // hex SHA-256 of the secret
};

struct InviteRec {
  pb::AgentInvite invite;
  std::string creator;  // subject id of the inviting person
  std::string token_hash;
};

struct GitHubLink {
  pb::GitHubIdentity identity;
  std::string token;
};

struct SliceMemberRec {
  std::string subject_id;  // a person or agent; empty for a group
  std::string group_account, group_name;
  std::string role;
  std::string added_by;
  std::string created_at;
};

struct SliceRec {
  pb::Slice slice;
  std::vector<pb::SliceDefinitionVersion> versions;  // oldest first
  std::vector<SliceMemberRec> members;               // from outside the account
  std::optional<pb::SliceGitMirror> mirror;
  std::vector<pb::Tag> tags;  // oldest first
};

// One entry of a stored tree. Files name their content by blob id.
struct TreeItem {
  pb::EntryKind kind = pb::ENTRY_KIND_FILE;
  uint32_t mode = 0100644;
  std::string tree_id;  // directories
  std::string blob_id;  // files
  std::string content_hash;
  int64_t size = 0;
  std::string symlink_target;
};
using Tree = std::map<std::string, TreeItem>;  // by name, in byte order

// One stored content. The bytes are shared so that a stream can send them
// after the model's lock is released, without a copy taken under it.
struct Blob {
  std::string id;            // the blob id
  std::string content_hash;  // the raw content hash
  std::shared_ptr<const std::string> data;
  int64_t size() const { return static_cast<int64_t>(data->size()); }
};

// A change of one path for Model::Commit.
struct FileChange {
  std::string path;  // account-rooted
  enum class Op {
    kWrite,
    kDelete,
    kMkdir,
    kSymlink,
    kCopy,  // the entry at `from` (as the earlier changes left it) to path
    kPut,   // `item` itself at path
  } op = Op::kWrite;
  std::string content;  // kWrite: the bytes; kSymlink: the target
  uint32_t mode = 0100644;
  std::string from;
  TreeItem item;
};

// A hash map by text keys that is searched by string_view too.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const {
    return std::hash<std::string_view>()(s);
  }
};
template <typename V>
using HashMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// Who a call is from, as the bearer credential says.
struct Principal {
  std::string subject_id;
  std::string key_id;  // set when the credential is an API key
};

class Model {
 public:
  // The model's clock: the system time moved forward by AdvanceClock.
  std::chrono::system_clock::time_point Now() const;
  std::string NowText() const;  // RFC 3339, UTC, whole seconds
  // The RFC 3339 time the given number of seconds after Now, held at the end
  // of the year 9999 so that any lifetime a client asks for has a time.
  std::string TextAfter(int64_t seconds) const;
  std::chrono::seconds clock_offset{0};

  // A new identifier "<prefix><hex>", unique in this model.
  std::string NewId(std::string_view prefix);
  // A fresh secret "<prefix><random>".
  std::string NewSecret(std::string_view prefix);

  // Subjects and accounts.
  Subject* FindSubject(std::string_view id);
  Subject* FindByUsername(std::string_view username);  // case-insensitive
  Account* FindAccount(std::string_view slug);         // case-insensitive
  // The caller's role in the account, or "" when not a member.
  std::string AccountRole(const Account& a, std::string_view subject_id) const;
  bool CanManageAccount(const Account& a, std::string_view subject_id) const;
  // A person (or agent) with a personal account; fails when the name is taken.
  Result<Subject*> CreateSubject(std::string kind, std::string username,
                                 std::string display_name);
  // Makes the personal account of a subject that has none yet, with its home
  // slice and its root folder in the repository.
  Status CreatePersonalAccount(Subject& s, std::string username);
  // An organisation account owned by the given subjects.
  Result<Account*> CreateOrganization(std::string slug,
                                      const std::vector<std::string>& owners);
  // The accounts the subject belongs to, the personal account first.
  std::vector<const Account*> AccountsOf(std::string_view subject_id) const;

  // Credentials.
  std::string IssueSessionToken(std::string_view subject_id);
  // Resolves a bearer credential; nullopt when it is unknown, revoked or
  // expired.
  std::optional<Principal> Authenticate(std::string_view token);
  // Mints an API key for the subject; the secret is returned once.
  std::pair<ApiKeyRec*, std::string> MintApiKey(
      std::string_view subject_id, const pb::CreateApiKeyRequest& req);

  // Slices.
  SliceRec* FindSlice(std::string_view account,
                      std::string_view name);  // current or former
  SliceRec* FindSliceById(std::string_view id);
  Result<SliceRec*> CreateSlice(const pb::CreateSliceRequest& req,
                                std::string_view by);
  // The caller's role on a slice: the account role mapped onto slice roles, a
  // shared role, "reader" on a public slice, or "" for no access.
  std::string SliceRole(const SliceRec& s, std::string_view subject_id) const;
  static std::string DefinitionHash(const pb::SliceDefinition& d);
  void AppendDefinitionVersion(SliceRec& s, std::string_view by);

  // Repository.
  const Blob& PutBlob(std::string data);
  // The content with this raw content hash or blob id.
  const Blob* FindBlob(std::string_view hash_or_id) const;
  const Blob* FindBlobByHash(std::string_view content_hash) const {
    return FindBlob(content_hash);
  }
  std::string PutTree(Tree t);
  const Tree* FindTree(std::string_view id) const;
  const pb::Commit* FindCommit(std::string_view id) const;
  const pb::Ref* FindRef(std::string_view name) const;
  std::string HeadCommitId() const;
  // A new commit on refs/global/main applying the changes, in order, to its
  // head's tree. Each directory the changes touch is copied and stored once,
  // however many changes fall into it.
  Result<std::string> Commit(const std::vector<FileChange>& changes,
                             std::string_view author, std::string_view message,
                             std::string_view changeset_id = {});
  // A new commit on refs/global/main with the given root tree.
  std::string CommitTree(std::string_view tree,
                         const std::vector<std::string>& changed_paths,
                         std::string_view author, std::string_view message,
                         std::string_view changeset_id = {});
  // The tree the changes make of a root tree, without committing.
  Result<std::string> ApplyChanges(std::string_view root_tree_id,
                                   const std::vector<FileChange>& changes);
  // Commit ids of the main line, newest first.
  std::vector<std::string> MainLine() const;
  // The entry at an account-rooted path below a root tree; nullopt when absent.
  // "/" is the root directory itself.
  std::optional<TreeItem> Lookup(std::string_view root_tree_id,
                                 std::string_view path) const;
  // The same entry in place, without a copy; nullptr when absent, and for the
  // root directory itself (which no entry holds).
  const TreeItem* FindItem(std::string_view root_tree_id,
                           std::string_view path) const;
  pb::TreeEntry ToEntry(std::string_view path, std::string_view name,
                        const TreeItem& item) const;

  // Everything, public for the services and the seeding code.
  std::map<std::string, Subject, std::less<>> subjects;
  std::map<std::string, Account, std::less<>> accounts;  // by lower-case slug
  std::map<std::string, std::string, std::less<>>
      sessions;  // token -> subject id
  std::map<std::string, LoginCode, std::less<>> login_codes;
  std::map<std::string, ApiKeyRec, std::less<>> api_keys;  // by key id
  std::map<std::string, InviteRec, std::less<>> invites;   // by invite id
  std::map<std::string, std::map<std::string, GitHubLink>, std::less<>>
      github;                                           // subject -> host
  std::map<std::string, SliceRec, std::less<>> slices;  // by id
  // "account/name" of deleted slices whose changesets stay: no slice takes
  // them again.
  std::set<std::string, std::less<>> reserved_slice_names;
  HashMap<Blob> blobs;            // by content hash
  HashMap<std::string> blob_ids;  // blob id -> content hash
  HashMap<Tree> trees;
  std::map<std::string, pb::Commit, std::less<>> commits;
  std::map<std::string, pb::Ref, std::less<>> refs;
  std::vector<std::string> commit_order;  // commit ids, oldest first
  ChangeStore changes;
  std::vector<FolderSecretRec> folder_secrets;
  std::map<std::string, CIRunnerRec, std::less<>> ci_runners;  // by id
  int login_poll_interval_seconds = 1;
  std::chrono::seconds login_lifetime{600};
  // The most bytes one ReadFile answers; more is ResourceExhausted. Larger
  // than one batched message, so a client without blob streams can still read
  // a file that a batch refused.
  int64_t read_file_limit = int64_t{64} << 20;
  // The most commits a blame reads back before it stops as truncated.
  int blame_history_limit = 10000;
  // Blame answers by "head commit\npath\nhistory limit", at most
  // kBlameAnswersKept of them (all are dropped when that is reached).
  static constexpr size_t kBlameAnswersKept = 64;
  HashMap<pb::BlameFileResponse> blame_answers;
  // The main line as far as a history listing has walked it down from the
  // head, newest first, and per path whether each of those commits changed
  // what is at the path (-1: not asked yet). Commits and trees never change,
  // so both hold for as long as the head is the one they were walked from; a
  // moved head starts them over, and more than kWalkPathsKept paths drop the
  // answers by path.
  struct MainLineWalk {
    std::string head;
    std::vector<const pb::Commit*> line;
    // The commits of line encoded one after another, and where each one's
    // bytes end: a page is copied out of these, which lie together, instead
    // of out of commits spread over the whole model (read cold, those cost
    // a cache and TLB miss for nearly every field).
    std::string wire;
    std::vector<size_t> ends;
    std::map<std::string, std::vector<int8_t>, std::less<>> touches;
  };
  static constexpr size_t kWalkPathsKept = 64;
  MainLineWalk main_line_walk;
  // Paths the /config/validate answer leaves out, as a server that does not
  // know a file's kind would: the answer is 200 without confirming them.
  std::set<std::string> config_validation_unconfirmed;
  // Checkout streams send a tree's contents before its entries (seed key
  // "checkout_contents_first"), as a server may: clients match contents by
  // hash, never by position.
  bool checkout_contents_first = false;

 private:
  uint64_t next_id_ = 1;
};

class State {
 public:
  State();
  // Runs f with the model locked and returns what f returns.
  template <typename F>
  auto With(F&& f) {
    std::lock_guard lock(mu_);
    return f(model_);
  }

 private:
  std::mutex mu_;
  Model model_;
};

// The shared string helpers, under the names this server's code calls them by.
using strings::Trim;
inline std::string Lower(std::string_view s) { return strings::ToLower(s); }
// "/a/b/c" -> {"a", "b", "c"}; "/" and "" -> {}.
std::vector<std::string> SplitPath(std::string_view path);
// Whether path is prefix or lies below it.
bool PathWithin(std::string_view prefix, std::string_view path);
// Slice roles ordered by power: admin 4, writer 3, contributor 2, reader 1,
// else 0.
int SliceRoleLevel(std::string_view role);

}  // namespace vn::fakeserver

#endif  // VN_TESTING_FAKESERVER_STATE_H_
