/*
 * Registers subjects and their accounts, issues and checks credentials, and supplies the clock and
 * the ids that the rest of the model uses. CreateSubject stores the subject first and then has
 * CreatePersonalAccount commit a root folder, record the account and create a private home slice;
 * CreateOrganization takes the same steps without a subject. Times are fixed-width UTC texts from
 * TextAfter, so Authenticate can compare an expiry with the present as plain strings. The finders
 * return pointers into the model's maps, so they must be used while State::With holds the lock.
 * State's constructor makes a first commit, which gives the main ref a head.
 */
#include "testing/fakeserver/state.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <ctime>

#include "contracts/usernames/usernames.h"
#include "testing/fakeserver/digest.h"

namespace vn::fakeserver {

using rpc::Code;

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    // Empty segments are dropped, so "//a/b/" gives {"a", "b"}, the same as "/a/b".
    if (j > i) out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool PathWithin(std::string_view prefix, std::string_view path) {
  auto p = SplitPath(prefix);
  auto q = SplitPath(path);
  // Compared by whole segments: "/a/b" holds "/a/b/c" but not "/a/bc". The size test must come
  // first, as std::equal reads p.size() segments of q.
  return p.size() <= q.size() && std::equal(p.begin(), p.end(), q.begin());
}

int SliceRoleLevel(std::string_view role) {
  if (role == "admin") return 4;
  if (role == "writer") return 3;
  if (role == "contributor") return 2;
  if (role == "reader") return 1;
  return 0;
}

namespace {

std::string RandomText(size_t n) {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string bytes(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()),
             static_cast<int>(n));
  std::string out;
  for (unsigned char c : bytes) out.push_back(kAlphabet[c % 62]);
  return out;
}

}  // namespace

std::chrono::system_clock::time_point Model::Now() const {
  return std::chrono::system_clock::now() + clock_offset;
}

std::string Model::NowText() const { return TextAfter(0); }

std::string Model::TextAfter(int64_t seconds) const {
  constexpr int64_t kLast = 253402300799;  // 9999-12-31T23:59:59Z
  int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(Now().time_since_epoch())
          .count();
  // The limits are tested by subtraction, so now + seconds is computed only once it is known to
  // fit; a lifetime of INT64_MAX gives the last second of 9999 instead of overflowing. A time
  // before 1970 becomes 0. Four-digit years keep the texts in time order when compared as strings.
  int64_t at = seconds >= kLast - now ? kLast
               : seconds <= -now      ? 0
                                      : now + seconds;
  std::time_t t = static_cast<std::time_t>(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The prefix is followed by 16 hex digits: four from a counter, which starts at 0001 and wraps
// after ffff, and twelve random ones that tell ids apart once it has wrapped.
std::string Model::NewId(std::string_view prefix) {
  uint64_t r = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof(r));
  return fmt::format("{}{:04x}{:012x}", prefix, next_id_++ & 0xffff,
                     r & 0xffffffffffffULL);
}

std::string Model::NewSecret(std::string_view prefix) {
  return std::string(prefix) + RandomText(32);
}

Subject* Model::FindSubject(std::string_view id) {
  auto it = subjects.find(id);
  return it == subjects.end() ? nullptr : &it->second;
}

Subject* Model::FindByUsername(std::string_view username) {
  std::string want = Lower(username);
  for (auto& [id, s] : subjects) {
    // Subjects without an account have an empty username and are skipped, so searching for ""
    // finds nobody.
    if (!s.username.empty() && Lower(s.username) == want) return &s;
  }
  return nullptr;
}

Account* Model::FindAccount(std::string_view slug) {
  auto it = accounts.find(Lower(slug));
  return it == accounts.end() ? nullptr : &it->second;
}

std::string Model::AccountRole(const Account& a,
                               std::string_view subject_id) const {
  for (const auto& m : a.members) {
    if (m.subject_id == subject_id) return m.role;
  }
  return "";
}

// An operator may manage an account without being a member of it.
bool Model::CanManageAccount(const Account& a,
                             std::string_view subject_id) const {
  std::string role = AccountRole(a, subject_id);
  if (role == "owner" || role == "admin") return true;
  auto it = subjects.find(subject_id);
  return it != subjects.end() && it->second.operator_;
}

Result<Subject*> Model::CreateSubject(std::string kind, std::string username,
                                      std::string display_name) {
  Subject s;
  s.kind = std::move(kind);
  s.id = NewId(s.kind == "agent" ? "agent_" : "usr_");
  s.display_name = std::move(display_name);
  s.created_at = NowText();
  // Copied out because s is moved into the map below, while the id is still needed as the key.
  std::string id = s.id;
  if (!username.empty()) {
    auto norm = usernames::Normalize(username);
    if (!norm) return StatusFail(Code::kInvalidArgument, norm.error().Text());
    // Checked before the subject is stored, so a refused name leaves no subject behind.
    if (FindAccount(*norm) != nullptr) {
      return StatusFail(Code::kAlreadyExists,
                        fmt::format("username {} is taken", *norm));
    }
    username = *norm;
  }
  // The stored subject is passed on, not the local one, because CreatePersonalAccount writes the
  // username into it.
  Subject& stored = subjects[id] = std::move(s);
  if (!username.empty()) VN_CHECK_OK(CreatePersonalAccount(stored, username));
  return &stored;
}

// The username is used as given for the slug and the folder path, so callers pass it already
// normalized.
Status Model::CreatePersonalAccount(Subject& s, std::string username) {
  if (FindAccount(username) != nullptr) {
    return StatusFail(Code::kAlreadyExists,
                      fmt::format("username {} is taken", username));
  }
  // Making a folder that already exists succeeds, but a file at that path fails the commit, and
  // this comes before the account is recorded.
  VN_CHECK_OK(Commit({{"/" + username, FileChange::Op::kMkdir, "", 0}},
                     "vornwell", "Create account " + username));
  Account a;
  a.slug = username;
  a.kind = s.kind == "agent" ? "agent" : "user";
  a.owner_subject = s.id;
  a.members.push_back({s.id, "owner"});
  a.display_name = s.display_name;
  a.created_at = NowText();
  accounts[Lower(username)] = std::move(a);
  s.username = username;
  pb::CreateSliceRequest home;
  home.mutable_ref()->set_account(username);
  home.mutable_ref()->set_slice("home");
  home.add_included_paths("/" + username);
  home.set_visibility("private");
  VN_TRY(slice, CreateSlice(home, s.id));
  (void)slice;
  return Ok();
}

// Unlike a personal account, an organization leaves owner_subject empty; ownership lies in the
// member list alone. With no owners given, the home slice is created in the name of "".
Result<Account*> Model::CreateOrganization(
    std::string slug, const std::vector<std::string>& owners) {
  auto norm = usernames::Normalize(slug);
  if (!norm) return StatusFail(Code::kInvalidArgument, norm.error().Text());
  if (FindAccount(*norm) != nullptr) {
    return StatusFail(Code::kAlreadyExists,
                      fmt::format("account {} already exists", *norm));
  }
  VN_CHECK_OK(Commit({{"/" + *norm, FileChange::Op::kMkdir, "", 0}}, "vornwell",
                     "Create account " + *norm));
  Account a;
  a.slug = *norm;
  a.kind = "organization";
  for (const auto& o : owners) a.members.push_back({o, "owner"});
  a.created_at = NowText();
  Account& stored = accounts[*norm] = std::move(a);
  pb::CreateSliceRequest home;
  home.mutable_ref()->set_account(*norm);
  home.mutable_ref()->set_slice("home");
  home.add_included_paths("/" + *norm);
  home.set_visibility("private");
  VN_TRY(slice, CreateSlice(home, owners.empty() ? "" : owners.front()));
  (void)slice;
  return &stored;
}

std::vector<const Account*> Model::AccountsOf(
    std::string_view subject_id) const {
  std::vector<const Account*> out;
  auto it = subjects.find(subject_id);
  if (it != subjects.end() && !it->second.username.empty()) {
    auto a = accounts.find(Lower(it->second.username));
    if (a != accounts.end()) out.push_back(&a->second);
  }
  for (const auto& [slug, a] : accounts) {
    // The personal account is already at the front and must not be listed twice. Without one, the
    // front is an account from an earlier round, which never equals the present one.
    if (!out.empty() && out.front() == &a) continue;
    if (!AccountRole(a, subject_id).empty()) out.push_back(&a);
  }
  return out;
}

std::string Model::IssueSessionToken(std::string_view subject_id) {
  std::string token = NewSecret(kSessionTokenPrefix);
  sessions[token] = std::string(subject_id);
  return token;
}

std::optional<Principal> Model::Authenticate(std::string_view token) {
  if (token.empty()) return std::nullopt;
  if (auto it = sessions.find(token); it != sessions.end()) {
    // A session outliving its subject does not authenticate.
    if (subjects.contains(it->second)) return Principal{it->second, ""};
    return std::nullopt;
  }
  if (!token.starts_with(kApiKeyPrefix)) return std::nullopt;
  // Only the hash of a key is stored, so the presented secret is hashed and looked for among the
  // records.
  std::string hash = Sha256Hex(token);
  for (auto& [id, rec] : api_keys) {
    if (rec.secret_hash != hash) continue;
    if (!rec.key.revoked_at().empty()) return std::nullopt;
    // A key is refused from the very second it expires. An empty expires_at means that it does not
    // expire.
    if (!rec.key.expires_at().empty() && rec.key.expires_at() <= NowText())
      return std::nullopt;
    rec.key.set_last_used_at(NowText());
    if (Subject* s = FindSubject(rec.subject_id)) s->last_active_at = NowText();
    return Principal{rec.subject_id, id};
  }
  return std::nullopt;
}

std::pair<ApiKeyRec*, std::string> Model::MintApiKey(
    std::string_view subject_id, const pb::CreateApiKeyRequest& req) {
  ApiKeyRec rec;
  rec.subject_id = std::string(subject_id);
  pb::ApiKey& k = rec.key;
  k.set_id(NewId("key_"));
  k.set_name(Trim(req.name()).empty() ? "key" : Trim(req.name()));
  k.set_created_at(NowText());
  if (req.expires_in_seconds() > 0) {
    k.set_expires_at(TextAfter(req.expires_in_seconds()));
  }
  // "acme/web" and "acme:web" both name slice "web" of account "acme". A reference that has no
  // separator or finds no slice stays in slices without an id, so slice_ids can be shorter and the
  // two lists do not pair up by index.
  for (const auto& ref : req.slices()) {
    k.add_slices(ref);
    size_t sep = ref.find_first_of("/:");
    if (sep == std::string::npos) continue;
    if (SliceRec* s = FindSlice(ref.substr(0, sep), ref.substr(sep + 1))) {
      k.add_slice_ids(s->slice.id());
    }
  }
  k.set_max_role(req.max_role());
  k.set_purpose(req.purpose());
  k.set_daemon_id(req.daemon_id());
  k.set_conversation_id(req.conversation_id());
  for (const auto& p : req.write_paths()) k.add_write_paths(p);
  k.set_max_changesets(req.max_changesets());
  std::string secret = NewSecret(kApiKeyPrefix);
  rec.secret_hash = Sha256Hex(secret);
  // k refers into rec, so the id is copied before rec is moved away.
  std::string id = k.id();
  ApiKeyRec& stored = api_keys[id] = std::move(rec);
  return {&stored, secret};
}

State::State() {
  // An empty change list still makes a commit, here one with an empty root tree.
  auto id = model_.Commit({}, "vornwell", "Initial commit");
  (void)id;
}

}  // namespace vn::fakeserver
