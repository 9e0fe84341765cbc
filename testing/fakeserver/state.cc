#include "testing/fakeserver/state.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <ctime>
#include <set>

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
    if (j > i) out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool PathWithin(std::string_view prefix, std::string_view path) {
  auto p = SplitPath(prefix);
  auto q = SplitPath(path);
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

bool ValidSliceName(std::string_view name) {
  if (name.empty() || name.size() > 63 || name.front() == '-' ||
      name.back() == '-')
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// The slice role an account role gives on the account's slices.
std::string SliceRoleOfAccountRole(std::string_view role) {
  if (role == "owner" || role == "admin") return "admin";
  if (role == "writer" || role == "member") return "writer";
  if (role == "contributor") return "contributor";
  if (role == "reader") return "reader";
  return "";
}

}  // namespace

std::chrono::system_clock::time_point Model::Now() const {
  return std::chrono::system_clock::now() + clock_offset;
}

std::string Model::NowText() const { return TextAfter(0); }

std::string Model::TextAfter(int64_t seconds) const {
  constexpr int64_t kLast = 253402300799;  // 9999-12-31T23:59:59Z
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    Now().time_since_epoch())
                    .count();
  int64_t at = seconds >= kLast - now ? kLast
               : seconds <= -now     ? 0
                                     : now + seconds;
  std::time_t t = static_cast<std::time_t>(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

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
  std::string id = s.id;
  if (!username.empty()) {
    auto norm = usernames::Normalize(username);
    if (!norm) return StatusFail(Code::kInvalidArgument, norm.error().Text());
    if (FindAccount(*norm) != nullptr) {
      return StatusFail(Code::kAlreadyExists,
                        fmt::format("username {} is taken", *norm));
    }
    username = *norm;
  }
  Subject& stored = subjects[id] = std::move(s);
  if (!username.empty()) VN_CHECK_OK(CreatePersonalAccount(stored, username));
  return &stored;
}

Status Model::CreatePersonalAccount(Subject& s, std::string username) {
  if (FindAccount(username) != nullptr) {
    return StatusFail(Code::kAlreadyExists,
                      fmt::format("username {} is taken", username));
  }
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
    if (subjects.contains(it->second)) return Principal{it->second, ""};
    return std::nullopt;
  }
  if (!token.starts_with(kApiKeyPrefix)) return std::nullopt;
  std::string hash = Sha256Hex(token);
  for (auto& [id, rec] : api_keys) {
    if (rec.secret_hash != hash) continue;
    if (!rec.key.revoked_at().empty()) return std::nullopt;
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
  std::string id = k.id();
  ApiKeyRec& stored = api_keys[id] = std::move(rec);
  return {&stored, secret};
}

SliceRec* Model::FindSlice(std::string_view account, std::string_view name) {
  std::string acc = Lower(account);
  for (auto& [id, s] : slices) {
    if (Lower(s.slice.ref().account()) != acc) continue;
    if (s.slice.ref().slice() == name) return &s;
    for (const auto& former : s.slice.former_names()) {
      if (former == name) return &s;
    }
  }
  return nullptr;
}

SliceRec* Model::FindSliceById(std::string_view id) {
  auto it = slices.find(id);
  return it == slices.end() ? nullptr : &it->second;
}

Result<SliceRec*> Model::CreateSlice(const pb::CreateSliceRequest& req,
                                     std::string_view by) {
  const std::string& account = req.ref().account();
  const std::string& name = req.ref().slice();
  Account* a = FindAccount(account);
  if (a == nullptr)
    return StatusFail(Code::kNotFound,
                      fmt::format("account {} not found", account));
  if (!ValidSliceName(name)) {
    return StatusFail(Code::kInvalidArgument,
                      fmt::format("invalid slice name \"{}\"", name));
  }
  if (FindSlice(account, name) != nullptr) {
    return StatusFail(Code::kAlreadyExists,
                      fmt::format("slice {}/{} already exists", a->slug, name));
  }
  if (req.required_approvals() < 0 || req.required_human_approvals() < 0) {
    return StatusFail(Code::kInvalidArgument,
                      "approval counts must not be negative");
  }
  std::string visibility =
      req.visibility().empty() ? "private" : req.visibility();
  if (visibility != "private" && visibility != "public") {
    return StatusFail(Code::kInvalidArgument,
                      fmt::format("invalid visibility \"{}\"", visibility));
  }
  if (req.included_paths().empty()) {
    return StatusFail(Code::kInvalidArgument,
                      "a slice needs at least one included path");
  }
  std::string head_tree = FindCommit(HeadCommitId())->root_tree_id();
  for (const auto& p : req.included_paths()) {
    if (!PathWithin("/" + a->slug, p) || p.empty() || p.front() != '/') {
      return StatusFail(
          Code::kInvalidArgument,
          fmt::format("included path {} is outside account {}", p, a->slug));
    }
    auto item = Lookup(head_tree, p);
    if (!item || item->kind != pb::ENTRY_KIND_DIRECTORY) {
      return StatusFail(Code::kFailedPrecondition,
                        fmt::format("included path does not exist: {}", p));
    }
  }
  SliceRec rec;
  pb::Slice& s = rec.slice;
  s.set_id(NewId("slc_"));
  s.mutable_ref()->set_account(a->slug);
  s.mutable_ref()->set_slice(name);
  pb::SliceDefinition* d = s.mutable_definition();
  d->set_slice_id(s.id());
  d->set_version(1);
  for (const auto& p : req.included_paths()) d->add_included_paths(p);
  d->set_visibility(visibility);
  d->set_required_approvals(req.required_approvals());
  d->set_required_human_approvals(req.required_human_approvals());
  d->set_approvers(Trim(req.approvers()));
  s.set_definition_hash(DefinitionHash(*d));
  s.set_description(req.description());
  s.set_created_at(NowText());
  s.set_last_activity_at(NowText());
  std::string id = s.id();
  SliceRec& stored = slices[id] = std::move(rec);
  AppendDefinitionVersion(stored, by);
  return &stored;
}

std::string Model::SliceRole(const SliceRec& s,
                             std::string_view subject_id) const {
  std::string best;
  auto consider = [&](std::string role) {
    if (SliceRoleLevel(role) > SliceRoleLevel(best)) best = std::move(role);
  };
  if (!subject_id.empty()) {
    auto a = accounts.find(Lower(s.slice.ref().account()));
    if (a != accounts.end())
      consider(SliceRoleOfAccountRole(AccountRole(a->second, subject_id)));
    for (const auto& m : s.members) {
      if (!m.subject_id.empty()) {
        if (m.subject_id == subject_id) consider(m.role);
        continue;
      }
      auto ga = accounts.find(Lower(m.group_account));
      if (ga == accounts.end()) continue;
      auto g = ga->second.groups.find(m.group_name);
      if (g == ga->second.groups.end()) continue;
      for (const auto& gm : g->second.group.members()) {
        if (gm.subject_id() == subject_id) consider(m.role);
      }
    }
  }
  if (best.empty() && s.slice.definition().visibility() == "public")
    best = "reader";
  return best;
}

std::string Model::DefinitionHash(const pb::SliceDefinition& d) {
  std::string text = "slice-definition\n";
  for (const auto& p : d.included_paths()) text += "path " + p + "\n";
  text += fmt::format("visibility {}\napprovals {}\nhuman {}\napprovers {}\n",
                      d.visibility(), d.required_approvals(),
                      d.required_human_approvals(), d.approvers());
  return "sha256:" + Sha256Hex(text);
}

void Model::AppendDefinitionVersion(SliceRec& s, std::string_view by) {
  const pb::SliceDefinition& d = s.slice.definition();
  pb::SliceDefinitionVersion v;
  v.set_slice_id(s.slice.id());
  v.set_version(d.version());
  v.set_definition_hash(s.slice.definition_hash());
  v.set_visibility(d.visibility());
  for (const auto& p : d.included_paths()) v.add_included_paths(p);
  v.set_required_approvals(d.required_approvals());
  v.set_required_human_approvals(d.required_human_approvals());
  v.set_approvers(d.approvers());
  v.set_created_at(NowText());
  v.set_created_by(std::string(by));
  s.versions.push_back(std::move(v));
}

const Blob& Model::PutBlob(std::string data) {
  std::string hash = ContentHash(data);
  auto it = blobs.find(hash);
  if (it != blobs.end()) return it->second;
  Blob b;
  b.id = BlobId(data);
  b.content_hash = hash;
  b.data = std::make_shared<const std::string>(std::move(data));
  blob_ids[b.id] = hash;
  return blobs[hash] = std::move(b);
}

const Blob* Model::FindBlob(std::string_view hash_or_id) const {
  auto it = blobs.find(hash_or_id);
  if (it == blobs.end()) {
    auto id = blob_ids.find(hash_or_id);
    if (id == blob_ids.end()) return nullptr;
    it = blobs.find(id->second);
  }
  return it == blobs.end() ? nullptr : &it->second;
}

std::string Model::PutTree(Tree t) {
  std::string text = "tree\n";
  for (const auto& [name, item] : t) {
    const std::string& ref =
        item.kind == pb::ENTRY_KIND_DIRECTORY ? item.tree_id
        : item.kind == pb::ENTRY_KIND_SYMLINK ? item.symlink_target
                                              : item.blob_id;
    fmt::format_to(std::back_inserter(text), "{:o} {} {}", item.mode,
                   static_cast<int>(item.kind), name);
    text.push_back('\0');
    text += ref;
    text.push_back('\n');
  }
  std::string id = "sha256:" + Sha256Hex(text);
  trees.try_emplace(id, std::move(t));
  return id;
}

const Tree* Model::FindTree(std::string_view id) const {
  auto it = trees.find(id);
  return it == trees.end() ? nullptr : &it->second;
}

const pb::Commit* Model::FindCommit(std::string_view id) const {
  auto it = commits.find(id);
  return it == commits.end() ? nullptr : &it->second;
}

const pb::Ref* Model::FindRef(std::string_view name) const {
  auto it = refs.find(name);
  return it == refs.end() ? nullptr : &it->second;
}

std::string Model::HeadCommitId() const {
  const pb::Ref* r = FindRef(kMainRef);
  return r == nullptr ? "" : r->commit_id();
}

std::vector<std::string> Model::MainLine() const {
  std::vector<std::string> out;
  for (const pb::Commit* c = FindCommit(HeadCommitId()); c != nullptr;
       c = c->parent_ids().empty() ? nullptr : FindCommit(c->parent_ids(0))) {
    out.push_back(c->id());
  }
  return out;
}

namespace {

// A directory being changed: a copy of its stored entries and the staged
// subdirectories below it, written back as trees once all changes are in.
struct Stage {
  Tree items;
  std::map<std::string, std::unique_ptr<Stage>> dirs;
};

TreeItem DirItem(std::string tree_id) {
  TreeItem dir;
  dir.kind = pb::ENTRY_KIND_DIRECTORY;
  dir.mode = 040000;
  dir.tree_id = std::move(tree_id);
  return dir;
}

// The staged subdirectory name of parent, loaded on first use; a missing one
// is made when create is set.
Result<Stage*> Descend(Model& m, Stage& parent, const std::string& name,
                       const FileChange& ch, bool create) {
  if (auto it = parent.dirs.find(name); it != parent.dirs.end())
    return it->second.get();
  auto st = std::make_unique<Stage>();
  auto it = parent.items.find(name);
  if (it != parent.items.end()) {
    if (it->second.kind != pb::ENTRY_KIND_DIRECTORY) {
      return StatusFail(Code::kFailedPrecondition,
                        fmt::format("{}: not a directory", ch.path));
    }
    st->items = *m.FindTree(it->second.tree_id);
  } else if (!create) {
    return StatusFail(Code::kNotFound,
                      fmt::format("{}: no such file", ch.path));
  } else {
    parent.items[name] = DirItem("");
  }
  Stage* raw = st.get();
  parent.dirs[name] = std::move(st);
  return raw;
}

// The tree id a staged directory would have, leaving the stage as it is.
std::string Snapshot(Model& m, const Stage& s) {
  Tree t = s.items;
  for (const auto& [name, sub] : s.dirs) t[name] = DirItem(Snapshot(m, *sub));
  return m.PutTree(std::move(t));
}

// The entry at path as the changes so far left it.
std::optional<TreeItem> LookupStaged(Model& m, const Stage& root,
                                     const std::vector<std::string>& segs) {
  const Stage* cur = &root;
  for (size_t i = 0; i < segs.size(); i++) {
    const bool last = i + 1 == segs.size();
    if (auto d = cur->dirs.find(segs[i]); d != cur->dirs.end()) {
      if (last) return DirItem(Snapshot(m, *d->second));
      cur = d->second.get();
      continue;
    }
    auto it = cur->items.find(segs[i]);
    if (it == cur->items.end()) return std::nullopt;
    if (last) return it->second;
    if (it->second.kind != pb::ENTRY_KIND_DIRECTORY) return std::nullopt;
    std::string rest;
    for (size_t j = i + 1; j < segs.size(); j++) rest += "/" + segs[j];
    return m.Lookup(it->second.tree_id, rest);
  }
  return DirItem(Snapshot(m, root));
}

Status ApplyLeaf(Model& m, Stage& dir, const std::string& name,
                 const FileChange& ch, const std::optional<TreeItem>& source) {
  auto it = dir.items.find(name);
  bool is_dir = it != dir.items.end() &&
                it->second.kind == pb::ENTRY_KIND_DIRECTORY;
  switch (ch.op) {
    case FileChange::Op::kWrite: {
      if (is_dir) {
        return StatusFail(Code::kFailedPrecondition,
                          fmt::format("{}: is a directory", ch.path));
      }
      const Blob& b = m.PutBlob(ch.content);
      TreeItem f;
      f.kind = pb::ENTRY_KIND_FILE;
      f.mode = ch.mode == 0 ? 0100644 : ch.mode;
      f.blob_id = b.id;
      f.content_hash = b.content_hash;
      f.size = b.size();
      dir.items[name] = f;
      return Ok();
    }
    case FileChange::Op::kSymlink: {
      if (is_dir) {
        return StatusFail(Code::kFailedPrecondition,
                          fmt::format("{}: is a directory", ch.path));
      }
      TreeItem l;
      l.kind = pb::ENTRY_KIND_SYMLINK;
      l.mode = 0120000;
      l.symlink_target = ch.content;
      dir.items[name] = l;
      return Ok();
    }
    case FileChange::Op::kMkdir:
      if (it == dir.items.end()) {
        dir.items[name] = DirItem(m.PutTree({}));
        return Ok();
      }
      if (is_dir) return Ok();
      return StatusFail(Code::kFailedPrecondition,
                        fmt::format("{}: file exists", ch.path));
    case FileChange::Op::kDelete:
      if (it == dir.items.end()) {
        return StatusFail(Code::kNotFound,
                          fmt::format("{}: no such file", ch.path));
      }
      dir.items.erase(it);
      dir.dirs.erase(name);
      return Ok();
    case FileChange::Op::kCopy:
    case FileChange::Op::kPut: {
      const TreeItem& item =
          ch.op == FileChange::Op::kPut ? ch.item : source.value();
      dir.dirs.erase(name);
      dir.items[name] = item;
      return Ok();
    }
  }
  return Ok();
}

std::string Flush(Model& m, Stage& s) {
  for (auto& [name, sub] : s.dirs) s.items[name] = DirItem(Flush(m, *sub));
  s.dirs.clear();
  return m.PutTree(std::move(s.items));
}

}  // namespace

Result<std::string> Model::ApplyChanges(
    std::string_view root_tree_id, const std::vector<FileChange>& changes) {
  Stage root;
  if (!root_tree_id.empty()) {
    const Tree* t = FindTree(root_tree_id);
    if (t == nullptr) {
      return StatusFail(Code::kNotFound,
                        fmt::format("tree {} not found", root_tree_id));
    }
    root.items = *t;
  }
  for (const auto& ch : changes) {
    auto segs = SplitPath(ch.path);
    if (segs.empty())
      return StatusFail(Code::kInvalidArgument, "cannot change the root");
    for (const auto& seg : segs) {
      if (seg == "." || seg == "..") {
        return StatusFail(Code::kInvalidArgument,
                          fmt::format("invalid path {}", ch.path));
      }
    }
    std::optional<TreeItem> source;
    if (ch.op == FileChange::Op::kCopy) {
      source = LookupStaged(*this, root, SplitPath(ch.from));
      if (!source) {
        return StatusFail(Code::kNotFound,
                          fmt::format("{}: no such file", ch.from));
      }
    }
    Stage* dir = &root;
    bool create = ch.op != FileChange::Op::kDelete;
    for (size_t i = 0; i + 1 < segs.size(); i++) {
      VN_TRY(next, Descend(*this, *dir, segs[i], ch, create));
      dir = next;
    }
    VN_CHECK_OK(ApplyLeaf(*this, *dir, segs.back(), ch, source));
  }
  return Flush(*this, root);
}

Result<std::string> Model::Commit(const std::vector<FileChange>& changes,
                                  std::string_view author,
                                  std::string_view message,
                                  std::string_view changeset_id) {
  std::string parent = HeadCommitId();
  std::string base =
      parent.empty() ? std::string() : FindCommit(parent)->root_tree_id();
  VN_TRY(tree, ApplyChanges(base, changes));
  std::set<std::string> changed;
  for (const auto& ch : changes) {
    std::string canonical;
    for (const auto& seg : SplitPath(ch.path)) canonical += "/" + seg;
    changed.insert(canonical);
  }
  return CommitTree(tree, {changed.begin(), changed.end()}, author, message,
                    changeset_id);
}

std::string Model::CommitTree(std::string_view tree,
                              const std::vector<std::string>& changed_paths,
                              std::string_view author,
                              std::string_view message,
                              std::string_view changeset_id) {
  std::string parent = HeadCommitId();
  pb::Commit c;
  if (!parent.empty()) c.add_parent_ids(parent);
  c.set_root_tree_id(std::string(tree));
  c.set_author(std::string(author));
  c.set_message(std::string(message));
  c.set_created_at(NowText());
  c.set_changeset_id(std::string(changeset_id));
  for (const auto& p : changed_paths) c.add_changed_paths(p);
  std::string text = fmt::format(
      "commit\ntree {}\nparent {}\nauthor {}\ntime {}\nseq {}\n\n{}", tree,
      parent, author, c.created_at(), commit_order.size(), message);
  c.set_id("sha256:" + Sha256Hex(text));
  std::string id = c.id();
  commits[id] = std::move(c);
  commit_order.push_back(id);
  pb::Ref& r = refs[std::string(kMainRef)];
  r.set_name(std::string(kMainRef));
  r.set_commit_id(id);
  r.set_updated_at(NowText());
  r.set_updated_by(std::string(author));
  return id;
}

std::optional<TreeItem> Model::Lookup(std::string_view root_tree_id,
                                      std::string_view path) const {
  TreeItem cur;
  cur.kind = pb::ENTRY_KIND_DIRECTORY;
  cur.mode = 040000;
  cur.tree_id = std::string(root_tree_id);
  if (FindTree(root_tree_id) == nullptr) return std::nullopt;
  for (const auto& seg : SplitPath(path)) {
    if (cur.kind != pb::ENTRY_KIND_DIRECTORY) return std::nullopt;
    const Tree* t = FindTree(cur.tree_id);
    auto it = t->find(seg);
    if (it == t->end()) return std::nullopt;
    cur = it->second;
  }
  return cur;
}

pb::TreeEntry Model::ToEntry(std::string_view path, std::string_view name,
                             const TreeItem& item) const {
  pb::TreeEntry e;
  e.set_path(std::string(path));
  e.set_name(std::string(name));
  e.set_kind(item.kind);
  e.set_mode(item.mode);
  switch (item.kind) {
    case pb::ENTRY_KIND_DIRECTORY:
      e.set_tree_id(item.tree_id);
      break;
    case pb::ENTRY_KIND_SYMLINK:
      e.set_symlink_target(item.symlink_target);
      break;
    default:
      e.set_blob_id(item.blob_id);
      e.set_size(item.size);
      e.set_content_hash(item.content_hash);
      break;
  }
  return e;
}

State::State() {
  auto id = model_.Commit({}, "vornwell", "Initial commit");
  (void)id;
}

}  // namespace vn::fakeserver
