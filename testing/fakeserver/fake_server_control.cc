// FakeServer: the test-only administration of the model (users, tokens,
// commits, the clock), seeding it from JSON, and the control endpoint's
// operations.
#include <fmt/format.h>
#include <google/protobuf/util/json_util.h>

#include <fstream>

#include "testing/fakeserver/automation_controls.h"
#include "testing/fakeserver/changes.h"
#include "testing/fakeserver/fake_server.h"
#include "testing/fakeserver/fake_server_impl.h"
#include "testing/fakeserver/git_import.h"
#include "testing/fakeserver/runner_service.h"

namespace vn::fakeserver {

using json = nlohmann::json;
using rpc::Code;

namespace {

// Takes a status as a number or a name. Names compare without regard to case and may carry a
// "code" prefix, so "unavailable", "Unavailable" and "CodeUnavailable" all give the same code. The
// loop covers 0 to 16, the whole range of gRPC status codes. Nullopt means that the value names no
// code; the caller turns that into an error.
std::optional<Code> CodeFromJson(const json& j) {
  if (j.is_number_integer()) return rpc::CodeFromNumber(j.get<int>());
  if (!j.is_string()) return std::nullopt;
  std::string want = Lower(j.get<std::string>());
  for (int i = 0; i <= 16; i++) {
    std::string name = Lower(rpc::CodeName(static_cast<Code>(i)));
    if (name == want || "code" + name == want) return static_cast<Code>(i);
  }
  return std::nullopt;
}

std::string ReadFileText(const std::string& path) {
  // Opening at the end lets tellg give the size, so the buffer is allocated once; the seek back to
  // 0 must come before the read.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // A file that can't be opened gives the same result as an empty one.
  if (!in) return "";
  std::string out(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  // Keeps only the bytes really read, in case the file gave fewer than its size promised.
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

// A file of a seed or release: a string, null (delete it), or
// {"content"|"path"|"symlink"|"dir"|"delete", "mode"}.
Result<FileChange> FileFromJson(const std::string& path, const json& j) {
  FileChange ch;
  ch.path = path;
  if (j.is_null()) {
    ch.op = FileChange::Op::kDelete;
    return ch;
  }
  if (j.is_string()) {
    ch.content = j.get<std::string>();
    return ch;
  }
  if (!j.is_object())
    return Fail("seed file " + path + ": expected a string or an object");
  // The default is a regular file with rw-r--r--. JSON has no octal numbers, so a seed writes
  // modes in decimal: 33261 stands for 0100755, an executable file.
  ch.mode = j.value("mode", 0100644u);
  // The first matching key wins, in the order symlink, dir, delete, path, content. "symlink" and
  // "path" count when present, "dir" and "delete" only when true, so {"dir": false, "content":
  // "x"} is an ordinary file. A value of the wrong type throws a json exception, which Seed and
  // Control turn into a failed result.
  if (j.contains("symlink")) {
    ch.op = FileChange::Op::kSymlink;
    ch.content = j["symlink"].get<std::string>();
  } else if (j.value("dir", false)) {
    ch.op = FileChange::Op::kMkdir;
  } else if (j.value("delete", false)) {
    ch.op = FileChange::Op::kDelete;
  } else if (j.contains("path")) {
    ch.content = ReadFileText(j["path"].get<std::string>());
  } else {
    ch.content = j.value("content", "");
  }
  return ch;
}

// Works on a Model that the caller already holds through State::With, so that AddUser can run it
// alone and Seed can run it many times within one larger update.
Result<SeededUser> AddUserLocked(Model& m, const std::string& username,
                                 const UserOptions& o) {
  VN_TRY(s, m.CreateSubject(o.kind, username, o.display_name));
  s->verified_emails = o.emails;
  s->operator_ = o.operator_;
  // An agent added here starts out claimed, with no separate claim step.
  if (s->kind == "agent") s->claimed = true;
  std::string token = o.token;
  // Without a token the model issues a new one. A token given in the options is entered as a
  // session exactly as it is, so a test can fix the credential before the server has made the
  // user. Either way the result carries a token that belongs to this subject.
  if (token.empty()) {
    token = m.IssueSessionToken(s->id);
  } else {
    m.sessions[token] = s->id;
  }
  return SeededUser{s->id, s->username, token};
}

// One commit of a seed or of the "commit" control:
// {"author", "message", "files": {path: content | null | {...}}}.
Result<std::string> CommitFromJson(Model& m, const json& c) {
  std::vector<FileChange> changes;
  // Kept in a variable because items() only refers to the object it is called on; value() returns
  // a temporary, which would be gone while the loop still ran over it.
  const json files = c.value("files", json::object());
  for (const auto& [path, f] : files.items()) {
    // {"from": "/old"} moves the entry there, then writes "content" if given.
    if (f.is_object() && f.contains("from")) {
      std::string from = f["from"].get<std::string>();
      // A move is a copy followed by the removal of the source. For "/new": {"from": "/old",
      // "content": "x"} the list becomes copy /old to /new, delete /old, write "x" to /new. The
      // copy has to come before the delete, and the new content after both.
      changes.push_back(
          {.path = path, .op = FileChange::Op::kCopy, .from = from});
      changes.push_back({.path = from, .op = FileChange::Op::kDelete});
      // Without this, FileFromJson would fall back to empty content and add a write that replaces
      // what was just moved.
      if (!f.contains("content")) continue;
    }
    VN_TRY(ch, FileFromJson(path, f));
    changes.push_back(std::move(ch));
  }
  return m.Commit(changes, c.value("author", "seed"),
                  c.value("message", "Seed commit"),
                  c.value("changeset_id", ""));
}

// "account/slice" or "account:slice".
SliceRec* SliceNamed(Model& m, const std::string& text) {
  // Splits at the first separator of either kind, so "acme/web" and "acme:web" name the same
  // slice, and in "acme/a/b" the slice part is "a/b". Text without a separator gives null, as a
  // slice that isn't found does for the caller.
  size_t sep = text.find_first_of("/:");
  if (sep == std::string::npos) return nullptr;
  return m.FindSlice(text.substr(0, sep), text.substr(sep + 1));
}

json ToJson(const google::protobuf::Message& msg) {
  google::protobuf::util::JsonPrintOptions o;
  // Keeps names as the proto files spell them, such as commit_id instead of commitId. The other
  // rules of protobuf's JSON form still hold: 64-bit integers are printed as strings, and unset
  // fields are left out.
  o.preserve_proto_field_names = true;
  std::string text;
  if (!google::protobuf::util::MessageToJsonString(msg, &text, o).ok())
    return json::object();
  // With exceptions off, text that doesn't parse would give a discarded value instead of throwing.
  return json::parse(text, nullptr, false);
}

// Accepts a subject id or a username. The id is tried first, so it wins if one text could be both.
Subject* FindUser(Model& m, const std::string& user) {
  if (Subject* s = m.FindSubject(user)) return s;
  return m.FindByUsername(user);
}

// The "check-result" control: a check run on the changeset's current
// patchset (or the one named), its attempt counted among the runs of that
// check on that patchset.
Result<json> AddControlCheckRun(Model& m, const json& body) {
  // at() throws when "changeset" or "check" is missing, and Control reports that as a bad request;
  // the other keys have defaults.
  VN_TRY(rec, FindChangeset(m, body.at("changeset").get<std::string>()));
  const pb::Patchset* ps =
      body.contains("patchset")
          ? PatchsetOf(rec->cs, body["patchset"].get<std::string>())
          : CurrentPatchset(rec->cs);
  if (ps == nullptr) return Fail("the changeset has no such patchset");
  std::string status = body.value("status", "passed");
  // The short forms are mapped before anything else uses the status, because the default exit code
  // below compares with "failed": "fail" becomes "failed" and gets exit code 1. Other statuses
  // pass through as given, with exit code 0 unless the body names one.
  if (status == "pass") status = "passed";
  if (status == "fail") status = "failed";
  pb::CheckRun run;
  run.set_id(m.NewId("run_"));
  run.set_changeset_id(rec->cs.id());
  run.set_patchset_id(ps->id());
  run.set_check_name(body.at("check").get<std::string>());
  run.set_provenance(body.value("provenance", "ci"));
  // Counts from 1 over the stored runs with the same patchset and check name. After two "lint"
  // runs on a patchset the next is attempt 3, while the first "lint" run on a newer patchset is
  // attempt 1 again.
  int attempt = 1;
  for (const auto& r : rec->runs) {
    if (r.patchset_id() == ps->id() && r.check_name() == run.check_name())
      attempt++;
  }
  run.set_attempt(attempt);
  run.set_status(status);
  run.set_exit_code(body.value("exit_code", status == "failed" ? 1 : 0));
  run.set_summary(body.value("summary", ""));
  run.set_daemon_name(body.value("daemon_name", ""));
  // The type of the default decides the type read from the JSON; a plain 0 would squeeze the
  // duration through an int.
  run.set_duration_ms(body.value("duration_ms", int64_t{0}));
  run.set_created_at(m.NowText());
  // Must come before push_back, which stores a copy: later changes to the local run would not
  // reach the list.
  FinishControlCheckRun(m, &run, body);
  rec->runs.push_back(run);
  return json{{"run_id", run.id()}};
}

// The controls that read or change the model: commits, changesets and
// their patchsets, stacks, check runs, submit policies, publishing, the head
// and the login codes waiting for approval. Nullopt for any other op.
std::optional<Result<json>> ModelControl(State& state, std::string_view op,
                                         const json& body) {
  // An op handled here gives a filled optional even when it fails, with the error inside the
  // Result. Nullopt is kept for ops that belong to another handler, so Control knows whether to go
  // on looking.
  if (op == "commit") {
    return state.With([&](Model& m) -> Result<json> {
      VN_TRY(id, CommitFromJson(m, body));
      return json{{"commit_id", id}};
    });
  }
  if (op == "changeset") {
    return state.With([&](Model& m) -> Result<json> {
      VN_TRY(rec, FindChangeset(m, body.at("id").get<std::string>()));
      json out = ToJson(rec->cs);
      json runs = json::array();
      for (const auto& r : rec->runs) runs.push_back(ToJson(r));
      // The runs and the replaced folders are kept on the record beside the changeset message, so
      // they are added to its JSON by hand.
      out["check_runs"] = runs;
      out["replaced_folders"] = rec->replaced_folders;
      return out;
    });
  }
  if (op == "changesets") {
    // Every changeset, as "changeset" gives it, in id order.
    return state.With([&](Model& m) -> Result<json> {
      // Holds the changeset messages alone; the check runs and replaced folders come with the
      // single "changeset" op.
      json list = json::array();
      for (const auto& [id, rec] : m.changes.changesets)
        list.push_back(ToJson(rec.cs));
      return json{{"changesets", list}};
    });
  }
  if (op == "patchset") {
    return state.With([&](Model& m) -> Result<json> {
      VN_TRY(rec, FindChangeset(m, body.at("changeset").get<std::string>()));
      std::vector<FileChange> changes;
      const json files = body.value("files", json::object());
      // Each entry goes straight to FileFromJson, so the "from" form of a move, which
      // CommitFromJson expands, has no meaning here.
      for (const auto& [path, f] : files.items()) {
        VN_TRY(ch, FileFromJson(path, f));
        changes.push_back(std::move(ch));
      }
      VN_TRY(ps, AmendPatchset(m, *rec, changes));
      return json{{"patchset_id", ps.id()}, {"number", ps.number()}};
    });
  }
  if (op == "stack-parent") {
    return state.With([&](Model& m) -> Result<json> {
      // "stack" and "changeset" are required and throw when absent; "parent" may be left out.
      VN_CHECK_OK(ForceStackParent(m, body.at("stack").get<std::string>(),
                                   body.at("changeset").get<std::string>(),
                                   body.value("parent", "")));
      return json::object();
    });
  }
  if (op == "stack-base") {
    return state.With([&](Model& m) -> Result<json> {
      VN_CHECK_OK(ForceStackBase(m, body.at("stack").get<std::string>(),
                                 body.at("commit").get<std::string>()));
      return json::object();
    });
  }
  if (op == "check-result") {
    return state.With(
        [&](Model& m) -> Result<json> { return AddControlCheckRun(m, body); });
  }
  if (op == "submit-policy") {
    return state.With([&](Model& m) -> Result<json> {
      std::string name = body.at("slice").get<std::string>();
      SliceRec* s = SliceNamed(m, name);
      if (s == nullptr) return Fail("no slice " + name);
      // Creates the slice's policy on first use. Each field defaults to its present value, so a
      // request changes only what it names: {"hold_publish": true} leaves the required checks as
      // an earlier request set them.
      SubmitPolicy& p = m.changes.policies[s->slice.id()];
      p.required_checks = body.value("required_checks", p.required_checks);
      p.pending_publish = body.value("pending_publish", p.pending_publish);
      p.hold_publish = body.value("hold_publish", p.hold_publish);
      p.omit_new_ref = body.value("omit_new_ref", p.omit_new_ref);
      return json::object();
    });
  }
  if (op == "publish") {
    return state.With([&](Model& m) -> Result<json> {
      VN_TRY(rec, FindChangeset(m, body.at("changeset").get<std::string>()));
      // Only a changeset waiting for its publish step can be published. In any other state,
      // including after an earlier publish, the answer is an error that gives the current status.
      if (rec->cs.status() != "pending_publish")
        return Fail("changeset " + rec->cs.id() + " is " + rec->cs.status());
      Publish(m, *rec);
      // Read from the record after Publish has run, so that the reply shows the outcome and not
      // the waiting state.
      return json{{"status", rec->cs.status()},
                  {"commit_id", rec->cs.commit_id()}};
    });
  }
  if (op == "head") {
    return state.With([](Model& m) -> Result<json> {
      return json{{"commit_id", m.HeadCommitId()}};
    });
  }
  if (op == "login-codes") {
    return state.With([](Model& m) -> Result<json> {
      json codes = json::array();
      for (const auto& [code, lc] : m.login_codes) {
        // An empty subject id marks a code that nobody has approved; ApproveLogin fills it in, and
        // the code then drops out of this list.
        if (lc.subject_id.empty()) codes.push_back(code);
      }
      return json{{"codes", codes}};
    });
  }
  return std::nullopt;
}

}  // namespace

Result<SeededUser> FakeServer::AddUser(const std::string& username,
                                       const UserOptions& opts) {
  return state_.With(
      [&](Model& m) { return AddUserLocked(m, username, opts); });
}

Result<std::string> FakeServer::Commit(const std::vector<FileChange>& changes,
                                       const std::string& message,
                                       const std::string& author) {
  // The model takes the author before the message, the reverse of this method's own parameters.
  // Both are strings, so the compiler would not notice a swap.
  return state_.With(
      [&](Model& m) { return m.Commit(changes, author, message); });
}

Result<std::string> FakeServer::ApproveLogin(const std::string& code,
                                             const std::string& user) {
  // Both lookups come before the first change, so an unknown user or code leaves the login
  // untouched. The token is stored with the code for the waiting client to collect by polling, and
  // is also returned to the caller, so both hold the same one.
  return state_.With([&](Model& m) -> Result<std::string> {
    Subject* s = FindUser(m, user);
    if (s == nullptr) return Fail("no user " + user);
    auto it = m.login_codes.find(code);
    if (it == m.login_codes.end()) return Fail("no pending login code " + code);
    it->second.subject_id = s->id;
    it->second.token = m.IssueSessionToken(s->id);
    return it->second.token;
  });
}

void FakeServer::AdvanceClock(std::chrono::seconds d) {
  // Nothing sleeps; the offset grows, and repeated calls add up: 60 and then 61 seconds put the
  // clock 121 seconds ahead.
  state_.With([&](Model& m) { m.clock_offset += d; });
}

Result<std::string> FakeServer::IssueToken(const std::string& user) {
  return state_.With([&](Model& m) -> Result<std::string> {
    Subject* s = FindUser(m, user);
    if (s == nullptr) return Fail("no user " + user);
    return m.IssueSessionToken(s->id);
  });
}

// Applies the sections in a fixed order, whatever their order in the JSON, because later ones
// refer to earlier ones: organizations name users, slices need their folders, and commits come on
// top of both. The first failure ends the run, and the sections after it are not applied.
Status FakeServer::Seed(const json& seed) {
  try {
    if (seed.contains("releases")) {
      for (const auto& rel : seed["releases"]) {
        std::map<std::string, std::string> files;
        for (const auto& [name, f] : rel["files"].items()) {
          VN_TRY(ch, FileFromJson(name, f));
          // A release keeps only names and contents; the mode and the kind of entry that
          // FileFromJson worked out are dropped.
          files[name] = ch.content;
        }
        releases_.Add(rel["tag"].get<std::string>(), std::move(files));
      }
    }
    // Comes after the releases are added, so a seed can name one of its own tags.
    if (seed.contains("latest_release"))
      releases_.SetLatest(seed["latest_release"].get<std::string>());
    return state_.With([&](Model& m) -> Status {
      // Settings default to their present values, so a second seed that leaves them out doesn't
      // reset them.
      m.blame_history_limit =
          seed.value("blame_history_limit", m.blame_history_limit);
      m.checkout_contents_first =
          seed.value("checkout_contents_first", m.checkout_contents_first);
      if (seed.contains("config_validation_unconfirmed")) {
        m.config_validation_unconfirmed =
            seed["config_validation_unconfirmed"].get<std::set<std::string>>();
      }
      if (seed.contains("login")) {
        const json& l = seed["login"];
        m.login_poll_interval_seconds =
            l.value("poll_interval_seconds", m.login_poll_interval_seconds);
        m.login_lifetime = std::chrono::seconds(
            l.value("lifetime_seconds",
                    static_cast<int64_t>(m.login_lifetime.count())));
      }
      for (const auto& u : seed.value("users", json::array())) {
        UserOptions o;
        o.kind = u.value("kind", "person");
        o.display_name = u.value("display_name", "");
        o.emails = u.value("emails", std::vector<std::string>{});
        o.token = u.value("token", "");
        o.operator_ = u.value("operator", false);
        VN_TRY(added, AddUserLocked(m, u.value("username", ""), o));
        (void)added;
      }
      for (const auto& org : seed.value("organizations", json::array())) {
        std::vector<std::string> owners;
        std::vector<AccountMemberRec> others;
        const json members = org.value("members", json::object());
        // Members may be given by username or subject id. They must exist by now, from this seed's
        // "users" or from an earlier call.
        for (const auto& [name, role] : members.items()) {
          Subject* s = FindUser(m, name);
          if (s == nullptr)
            return Fail("seed organisation member " + name + " is unknown");
          // Owners go to CreateOrganization, while everyone else is put into the member list after
          // it. With {"alice": "owner", "bobby": "writer"}, alice is passed to the creation and
          // bobby is appended, without the invitation that the service would ask for.
          if (role == "owner") {
            owners.push_back(s->id);
          } else {
            others.push_back({s->id, role.get<std::string>()});
          }
        }
        VN_TRY(a, m.CreateOrganization(org["slug"].get<std::string>(), owners));
        a->members.insert(a->members.end(), others.begin(), others.end());
        a->display_name = org.value("display_name", "");
        for (const auto& d : org.value("ci_daemons", json::array())) {
          // A daemon is entered twice: in the account's own list and in the model-wide map from
          // daemon id to name and account. The two entries must agree.
          a->ci_daemons.emplace_back(d["id"].get<std::string>(),
                                     d.value("name", ""));
          m.ci_runners[d["id"].get<std::string>()] = {d.value("name", ""),
                                                      a->slug};
        }
      }
      for (const auto& r : seed.value("runners", json::array())) {
        VN_CHECK_OK(SeedRunner(m, r));
      }
      for (const auto& sec : seed.value("secrets", json::array())) {
        FolderSecretRec rec;
        rec.id = m.NewId("sec_");
        // The account is lowered but the secret's name keeps its case.
        rec.account = Lower(sec["account"].get<std::string>());
        rec.name = sec["name"].get<std::string>();
        rec.paths = sec.value("paths", std::vector<std::string>{});
        rec.value = sec.value("value", "");
        rec.created_by = "seed";
        rec.created_at = rec.updated_at = m.NowText();
        m.folder_secrets.push_back(std::move(rec));
      }
      // All seeded files and slice folders go into one commit, made before any slice.
      std::vector<FileChange> changes;
      const json files = seed.value("files", json::object());
      for (const auto& [path, f] : files.items()) {
        VN_TRY(ch, FileFromJson(path, f));
        changes.push_back(std::move(ch));
      }
      // Folders of seeded slices exist before the slices are made.
      for (const auto& s : seed.value("slices", json::array())) {
        for (const auto& p :
             s.value("included_paths", std::vector<std::string>{})) {
          changes.push_back({p, FileChange::Op::kMkdir, "", 0});
        }
      }
      if (!changes.empty()) {
        // Files first so that folders named by both stay folders of files.
        std::stable_partition(
            changes.begin(), changes.end(),
            [](const FileChange& c) { return c.op != FileChange::Op::kMkdir; });
        VN_TRY(id, m.Commit(changes, "seed", "Seed files"));
        (void)id;
      }
      for (const auto& s : seed.value("slices", json::array())) {
        pb::CreateSliceRequest req;
        req.mutable_ref()->set_account(s["account"].get<std::string>());
        req.mutable_ref()->set_slice(s["name"].get<std::string>());
        auto paths = s.value("included_paths", std::vector<std::string>{});
        // A slice without paths covers the folder named after it: account "alice" and name "web"
        // give "/alice/web".
        if (paths.empty())
          paths.push_back("/" + req.ref().account() + "/" + req.ref().slice());
        for (const auto& p : paths) req.add_included_paths(p);
        req.set_visibility(s.value("visibility", "private"));
        req.set_description(s.value("description", ""));
        VN_TRY(rec, m.CreateSlice(req, "seed"));
        (void)rec;
      }
      // Each entry is a commit of its own, made in array order, so the array reads as a history
      // from oldest to newest.
      for (const auto& c : seed.value("commits", json::array())) {
        VN_TRY(id, CommitFromJson(m, c));
        (void)id;
      }
      return Ok();
    });
  } catch (const json::exception& e) {
    // Also catches what the lambda above throws, such as a missing tag read with the wrong type.
    // Only json exceptions become a failed status; others pass through.
    return Fail(std::string("bad seed: ") + e.what());
  }
}

Result<json> FakeServer::Control(std::string_view op, const json& body) {
  try {
    // Ops on the server's own parts are answered here; the rest is offered to the handlers at the
    // end. Seed catches its own json exceptions, so a malformed seed is reported as "bad seed" and
    // not as a bad control request.
    if (op == "seed") {
      VN_CHECK_OK(Seed(body));
      return json::object();
    }
    if (op == "fault") {
      Fault f;
      if (body.contains("code")) {
        // A code that can't be read is refused, so a typing error doesn't turn into a fault
        // without a status. With no "code" at all the field stays unset, and the fault can still
        // add a delay or headers to a call that otherwise succeeds.
        f.code = CodeFromJson(body["code"]);
        if (!f.code) return Fail("unknown status code " + body["code"].dump());
      }
      f.message = body.value("message", "");
      // A fault applies once unless told otherwise. With "skip": 2 and the default here, two calls
      // pass, the third fails and the fourth passes.
      f.times = body.value("times", 1);
      f.skip = body.value("skip", 0);
      f.delay = std::chrono::milliseconds(body.value("delay_ms", 0));
      f.stall = body.value("stall", false);
      f.stall_after = body.value("stall_after", 0);
      const json headers = body.value("headers", json::object());
      for (const auto& [k, v] : headers.items()) {
        f.headers.Add(k, v.get<std::string>());
      }
      f.compress = body.value("compress", "");
      f.lose_reply = body.value("lose_reply", false);
      // The method is required; if it is missing, at() throws before any fault has been added.
      controls_.AddFault(body.at("method").get<std::string>(), std::move(f));
      return json::object();
    }
    if (op == "unimplemented") {
      // The switch works both ways: without "on" the method is turned off, and "on": false brings
      // it back.
      controls_.SetUnimplemented(body.at("method").get<std::string>(),
                                 body.value("on", true));
      return json::object();
    }
    if (op == "health") {
      // The whole server's answer to the standard health check.
      const std::string st = body.value("status", "SERVING");
      // Text that matches none of the three names below leaves the status at kUnknown.
      rpc::ServingStatus status = rpc::ServingStatus::kUnknown;
      if (st == "SERVING") status = rpc::ServingStatus::kServing;
      if (st == "NOT_SERVING") status = rpc::ServingStatus::kNotServing;
      if (st == "SERVICE_UNKNOWN") status = rpc::ServingStatus::kServiceUnknown;
      impl_->health.SetServingStatus("", status);
      return json::object();
    }
    if (op == "clear-faults") {
      controls_.ClearFaults();
      return json::object();
    }
    if (op == "calls") {
      json out = json::array();
      for (const auto& c : controls_.Calls(body.value("method", "")))
        out.push_back(CallToJson(c));
      return json{{"calls", out}};
    }
    if (op == "clear-calls") {
      controls_.ClearCalls();
      return json::object();
    }
    if (op == "approve-login") {
      VN_TRY(token, ApproveLogin(body.at("code").get<std::string>(),
                                 body.at("user").get<std::string>()));
      return json{{"token", token}};
    }
    if (op == "advance-clock") {
      AdvanceClock(std::chrono::seconds(body.at("seconds").get<int64_t>()));
      return json::object();
    }
    if (op == "token") {
      VN_TRY(token, IssueToken(body.at("user").get<std::string>()));
      return json{{"token", token}};
    }
    if (op == "release") {
      // A single release is wrapped as a seed with one entry, so both ways in share the same
      // parsing. It doesn't make the release the latest one; "latest-release" does that.
      json seed = {{"releases", json::array({body})}};
      VN_CHECK_OK(Seed(seed));
      return json::object();
    }
    if (op == "latest-release") {
      releases_.SetLatest(body.at("tag").get<std::string>());
      return json::object();
    }
    // The condition tests the optional, not the Result inside. A handler that knows the op but
    // fails therefore still ends the search, and its own error is returned instead of "unknown
    // control operation".
    if (auto r = ModelControl(state_, op, body)) return std::move(*r);
    if (auto r = AutomationControl(state_, op, body)) return std::move(*r);
    if (op == "skill-document") return skill_.Control(body);
    if (auto r = impl_->runner_jobs->Control(op, body)) return std::move(*r);
    if (auto r = impl_->runner_work->Control(op, body)) return std::move(*r);
    if (auto r =
            GitImportControl(state_, impl_->repository->imports(), op, body)) {
      return std::move(*r);
    }
    return Fail(fmt::format("unknown control operation \"{}\"", op));
  } catch (const json::exception& e) {
    return Fail(std::string("bad control request: ") + e.what());
  }
}

json CallToJson(const RecordedCall& c) {
  json md = json::array();
  // Pairs in an array, such as ["authorization", "Bearer ..."], keep the order and any repeated
  // keys, which a JSON object would merge.
  for (const auto& [k, v] : c.metadata) md.push_back({k, v});
  json requests = json::array();
  google::protobuf::util::JsonPrintOptions o;
  o.preserve_proto_field_names = true;
  for (const auto& r : c.requests) {
    std::string text;
    // A request that can't be printed as JSON is left out, so the list can be shorter than the
    // number of requests recorded.
    if (google::protobuf::util::MessageToJsonString(*r, &text, o).ok()) {
      requests.push_back(json::parse(text, nullptr, false));
    }
  }
  return json{{"method", c.method},
              {"metadata", md},
              {"peer", c.peer},
              {"user_agent", c.user_agent},
              {"requests", requests},
              {"finished", c.finished},
              {"code", rpc::CodeName(c.code)},
              {"message", c.message}};
}

}  // namespace vn::fakeserver
