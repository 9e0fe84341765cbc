// vn schema through the real binary, against the command tree it describes:
// its entries are exactly the commands the help lists (groups and excluded
// commands left out, hidden ones nowhere), every entry answers --help, and the
// declared output fields of each command are the keys it really writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;

// The command words of a use line, without "vn".
std::vector<std::string> Words(const std::string& use) {
  std::vector<std::string> out;
  std::istringstream in(use);
  for (std::string w; in >> w;) {
    if (w.starts_with("<") || w.starts_with("[") || w.starts_with("(") ||
        w.starts_with("-"))
      break;
    out.push_back(w);
  }
  if (!out.empty()) out.erase(out.begin());
  return out;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The subcommand names a help text lists under its command headings.
std::vector<std::string> ListedSubcommands(const std::string& help) {
  static const std::set<std::string> kHeadings = {
      "Available Commands:",          "Additional Commands:",
      "Quick File Ops (Home Slice):", "Workspaces & History:",
      "Changesets & Stacking:",       "Accounts, Slices & Automations:",
      "Configuration & Diagnostics:"};
  std::vector<std::string> out;
  bool commands = false;
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      commands = false;
      continue;
    }
    if (line[0] != ' ') {
      commands = kHeadings.contains(line);
      continue;
    }
    if (!commands || !line.starts_with("  ") || line.size() < 3 ||
        line[2] == ' ')
      continue;
    out.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  return out;
}

// Every command the help of the tree lists, walked from the root a level at a
// time. The --help calls of a level run a few at once: run one after another
// under the sanitizers they took a minute of an idle machine, and on a loaded
// one longer than the test may run.
std::set<std::string> WalkHelp(const Sandbox& box) {
  std::set<std::string> out;
  std::vector<std::vector<std::string>> level = {{}};
  while (!level.empty()) {
    std::vector<RunResult> helps(level.size());
    std::atomic<size_t> next{0};
    auto ask = [&] {
      for (size_t i; (i = next.fetch_add(1)) < level.size();) {
        std::vector<std::string> args = level[i];
        args.push_back("--help");
        helps[i] = box.Vn(args);
      }
    };
    {
      const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
      std::vector<std::jthread> askers;
      for (unsigned k = 0; k < std::min(8u, cores); ++k) askers.emplace_back(ask);
    }
    std::vector<std::vector<std::string>> below;
    for (size_t i = 0; i < level.size(); ++i) {
      const std::vector<std::string>& path = level[i];
      if (path.size() >= 5) {
        ADD_FAILURE() << "nested too deep: " << Joined(path);
        continue;
      }
      if (!Succeeded(helps[i])) {
        ADD_FAILURE() << Joined(path) << "\n" << Describe(helps[i]);
        continue;
      }
      for (const std::string& name : ListedSubcommands(helps[i].out)) {
        std::vector<std::string> sub = path;
        sub.push_back(name);
        out.insert(Joined(sub));
        // help and completion are described as one entry each.
        if (path.empty() && (name == "help" || name == "completion")) continue;
        below.push_back(std::move(sub));
      }
    }
    level = std::move(below);
  }
  return out;
}

TEST(SchemaCliTest, DescribesExactlyTheTreeBeingRun) {
  Sandbox box;
  RunResult r = box.Vn({"schema"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["schema_version"], "v1");
  EXPECT_FALSE(doc.contains("filter"));
  EXPECT_EQ(doc["error_output"]["stream"], "stderr");
  std::set<std::string> described;
  for (const auto& e : doc["commands"]) {
    const std::string use = e["use"];
    const std::string path = Joined(Words(use));
    EXPECT_TRUE(described.insert(path).second) << "described twice: " << use;
    // Help writes text only and says so.
    if (path == "help") {
      EXPECT_EQ(e["machine_output"], json::array()) << e.dump();
      EXPECT_EQ(e["args"], json::array({"topic"})) << e.dump();
    }
  }
  // Every listed command answers --help on the walk, so every described one
  // does too.
  const std::set<std::string> listed = WalkHelp(box);

  // Groups are walked but get no entry of their own; excluded commands are
  // listed in help but not described.
  const std::set<std::string> groups = {
      "auth",      "auth keys", "account", "agent",        "alias",
      "fs",        "group",     "auto",    "tag",          "claims",
      "codeintel", "config",    "skill",   "slice",        "cs",
      "rpc",       "runner",    "secret",  "slice secret", "mount redirect",
      "workspace"};
  const std::set<std::string> excluded = {"cs create", "cs update", "cs submit",
                                          "cs diff"};
  for (const std::string& c : listed) {
    if (groups.contains(c) || excluded.contains(c)) {
      EXPECT_FALSE(described.contains(c)) << "described: " << c;
    } else {
      EXPECT_TRUE(described.contains(c)) << "not described: " << c;
    }
  }
  for (const std::string& c : described)
    EXPECT_TRUE(listed.contains(c)) << "described but not in the tree: " << c;
  EXPECT_TRUE(described.contains("rpc list"));
  EXPECT_TRUE(listed.contains("cs create"));

  // Hidden commands run but are neither listed nor described.
  for (const std::string hidden :
       {"cs capture", "workspace init", "runner poll", "mountd"}) {
    std::vector<std::string> args = Words("vn " + hidden);
    args.push_back("--help");
    if (!Succeeded(box.Vn(args))) continue;  // not in this build's tree
    EXPECT_FALSE(listed.contains(hidden)) << hidden;
    EXPECT_FALSE(described.contains(hidden)) << hidden;
  }
  EXPECT_TRUE(described.contains("help"));
  EXPECT_TRUE(described.contains("completion"));
}

TEST(SchemaCliTest, FiltersByCommandPrefix) {
  Sandbox box;
  RunResult r = box.Vn({"schema", "vn", "RPC"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["filter"], "vn RPC");
  ASSERT_EQ(doc["commands"].size(), 2u);
  EXPECT_EQ(doc["commands"][0]["use"],
            "vn rpc call <service>/<method> [request-json]");
  r = box.Vn({"schema", "r"});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("no command matching r"));
  EXPECT_EQ(r.out, "");
  r = box.Vn({"schema", "--json=commands"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(json::parse(r.out).size(), 1u);
  r = box.Vn({"schema", "cs", "create"});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("no command matching cs create"));
}

// A server with alice, owner of acme, and the slice acme/web; a checkout of
// it with one changeset.
class SchemaFieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeServerProcess::Options o;
    o.seed = {
        {"users", {{{"username", "alice"}, {"token", "vnsess_alice"}}}},
        {"organizations",
         {{{"slug", "acme"}, {"members", {{"alice", "owner"}}}}}},
        {"slices",
         {{{"account", "acme"},
           {"name", "web"},
           {"included_paths", {"/acme/web"}}}}},
        {"files",
         {{"/acme/web/index.html", "<p>hello</p>\n"},
          {"/acme/web/.vornwell/automations.yaml",
           "version: 1\nautomations:\n  lint: {on: [changeset.created], "
           "action: {bash: {run: make}}}\n"}}},
    };
    auto s = FakeServerProcess::Start(box_, o);
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    box_.UseServer(*server_);
    box_.WriteFile(box_.home() / ".vornwell/config.json",
                   json{{"server_addr", server_->grpc_address()},
                        {"token", "vnsess_alice"}}
                       .dump());
  }

  // The command's declared output fields.
  json Declared(const std::string& filter) const {
    RunResult s = box_.Vn({"schema", filter});
    EXPECT_TRUE(Succeeded(s)) << Describe(s);
    json doc = json::parse(s.out, nullptr, false);
    for (const json& e : doc["commands"]) {
      if (Joined(Words(e["use"])) == filter)
        return e.value("machine_output", json());
    }
    ADD_FAILURE() << "no entry for " << filter;
    return json();
  }

  // Runs the command with --json and compares the keys of its record with
  // its declared fields, less those the run leaves out because they are
  // empty, plus the optional ones its declaration leaves out. Returns the
  // record.
  json ExpectDeclaredKeys(const std::string& command,
                          std::vector<std::string> args, const std::string& cwd,
                          const std::vector<std::string>& absent,
                          const std::vector<std::string>& undeclared = {}) const {
    SCOPED_TRACE(command);
    args.push_back("--json");
    RunResult out = box_.Vn(args, {.cwd = cwd});
    EXPECT_TRUE(Succeeded(out)) << Describe(out);
    const json record = json::parse(out.out, nullptr, false);
    EXPECT_TRUE(record.is_object()) << out.out;
    if (!record.is_object()) return json();
    std::set<std::string> written;
    for (const auto& [k, v] : record.items()) written.insert(k);
    const json declared = Declared(command);
    EXPECT_TRUE(declared.is_array()) << declared.dump();
    if (!declared.is_array()) return record;
    std::set<std::string> expected;
    for (const std::string f : declared) expected.insert(f);
    for (const std::string& f : absent) {
      EXPECT_TRUE(expected.contains(f)) << "not declared: " << f;
      expected.erase(f);
    }
    for (const std::string& f : undeclared) {
      EXPECT_FALSE(expected.contains(f)) << "declared: " << f;
      expected.insert(f);
    }
    EXPECT_EQ(written, expected);
    return record;
  }

  Sandbox box_;
  std::unique_ptr<FakeServerProcess> server_;
};

TEST_F(SchemaFieldsTest, DeclaredFieldsAreTheKeysWritten) {
  struct Case {
    std::string command;  // the command words, as in the schema
    std::vector<std::string> args;
    std::string cwd;
    // Declared keys this run leaves out because they are empty.
    std::vector<std::string> absent;
    // Keys this run writes that the declaration leaves out.
    std::vector<std::string> undeclared = {};
  };
  auto head = server_->Control("head");
  ASSERT_TRUE(head);
  const std::string commit = (*head)["commit_id"];
  // A release build is stamped with its commit and build date; a test build
  // is not, and leaves both keys out.
  RunResult version = box_.Vn({"version", "--json"});
  ASSERT_TRUE(Succeeded(version)) << Describe(version);
  const bool stamped =
      json::parse(version.out, nullptr, false).contains("commit");
  const std::vector<std::string> unstamped =
      stamped ? std::vector<std::string>{}
              : std::vector<std::string>{"commit", "build_date"};
  const Case cases[] = {
      {"init", {"init", "acme/web", "ws"}, "", {"refused_paths"}},
      {"create",
       {"create", "-m", "change"},
       "ws",
       {"submit", "overlap_warnings"}},
      {"version", {"version"}, "", unstamped},
      // The configuration's optional keys are written but not declared.
      {"config set",
       {"config", "set", "conversation_mode", "full"},
       "",
       {"subject_id"},
       {"conversation_mode"}},
      {"config list",
       {"config", "list"},
       "",
       {"subject_id"},
       {"conversation_mode"}},
      {"alias set", {"alias", "set", "st2", "status"}, "", {}},
      {"alias list", {"alias", "list"}, "", {}},
      {"alias delete", {"alias", "delete", "st2"}, "", {}},
      {"rpc list", {"rpc", "list"}, "", {}},
      {"context", {"context"}, "ws", {"auth_reason"}},
      {"auth status",
       {"auth", "status"},
       "",
       {"shared_slices", "pending_invitations", "active_account", "reason"}},
      {"auth keys list", {"auth", "keys", "list"}, "", {}},
      {"hooks status", {"hooks", "status"}, "ws", {}},
      {"hooks run", {"hooks", "run", "pre-create"}, "ws", {}},
      {"workspace info",
       {"workspace", "info"},
       "ws",
       {"mount_id", "mounted", "backend", "read_only", "lazy_tree",
        "agent_guides", "ancestor_agent_guides", "agent_configs", "redirects"}},
      {"status",
       {"status"},
       "ws",
       {"conflict_count", "conflict_paths", "offline", "local_only",
        "overlap_warnings", "not_checked_out", "unreadable_paths",
        "newer_patchset_id"}},
      {"log", {"log"}, "ws", {"next_page_token"}},
      {"show", {"show", commit}, "ws", {}},
      {"diff", {"diff"}, "ws", {"from_commit_id", "to_commit_id"}},
      {"blame", {"blame", "acme/web/index.html"}, "ws", {"truncated"}},
      {"search",
       {"search", "hello"},
       "ws",
       {"truncated", "shards_total", "shards_routed", "delta_files_scanned"}},
      {"codeintel list", {"codeintel", "list"}, "ws", {}},
      {"intent",
       {"intent", "acme/web/**", "-m", "x"},
       "ws",
       {"controller_subject_id", "controller_username", "changeset_id",
        "overlap_warnings"}},
      {"intent list", {"intent", "list"}, "ws", {}},
      {"cs list", {"cs", "list"}, "ws", {"next_page_token"}},
      {"cs status",
       {"cs", "status"},
       "ws",
       {"original_author", "collaborators", "submitted_attribution",
        "submit_blocked_reason", "dependency_id", "description", "web_url",
        "submit", "checks", "overlap_warnings", "conversation"}},
      {"cs versions", {"cs", "versions"}, "ws", {}},
      {"cs link", {"cs", "link"}, "ws", {}},
      {"cs approve", {"cs", "approve", "@cs"}, "ws", {}},
      {"cs check",
       {"cs", "check", "@cs", "build", "--status", "pass"},
       "ws",
       {}},
      {"cs collaborators list", {"cs", "collaborators", "list"}, "ws", {}},
      {"doctor", {"doctor"}, "ws", {}},
      {"policy",
       {"policy", "/acme/web"},
       "ws",
       {"owner_config_path", "owner_source_folder", "owner_rules", "secrets",
        "ci_daemon_ids", "ci_daemon_names", "problems"}},
      {"feedback send",
       {"feedback", "send", "hello", "--slice", "acme/web"},
       "",
       {}},
      {"feedback list", {"feedback", "list", "--slice", "acme/web"}, "", {}},
      {"feedback resolve",
       {"feedback", "resolve", "1", "--note", "done", "--slice", "acme/web"},
       "",
       {}},
      {"validate",
       {"validate", "--target", "local"},
       "ws",
       {"server_warning", "issues"}},
      {"sync",
       {"sync"},
       "ws",
       {"conflicts", "conflicted_changesets", "shown_changeset_id",
        "changeset_id", "patchset_id", "patchset_number", "updated_changesets", "landed_changeset_id", "landed_stack_id",
        "open_dependents", "landed_changesets", "hint", "remediation_command",
        "backup_dir", "structural_paths", "regenerated_paths",
        "structural_bound",
        "recheck_paths", "recheck_checks", "overlap_warnings",
        "ancestor_agent_guides", "refused_paths"}},
      {"workspace agent-setup",
       {"workspace", "agent-setup", "--dry-run", "--harness", "claude,codex"},
       "agents",
       {"guides", "ancestor_guides", "verify_commands", "skill_projections",
        "hook_projections"}},
  };
  for (const Case& c : cases) {
    if (c.command == "create")
      box_.WriteFile(box_.work() / "ws/acme/web/index.html",
                     "<p>changed</p>\n");
    if (c.command == "workspace agent-setup")
      box_.WriteFile(box_.work() / "agents/.vornwell/agent.yaml",
                     "version: 1\nignore: [\"secrets/**\"]\nmcp:\n"
                     "  enabled: true\n");
    std::vector<std::string> args = c.args;
    // "@cs" stands for the workspace's current changeset.
    for (std::string& a : args) {
      if (a == "@cs")
        a = json::parse(box_.ReadFile(
            box_.work() / "ws/.vn/state.json"))["current_changeset_id"];
    }
    if (ExpectDeclaredKeys(c.command, args, c.cwd, c.absent, c.undeclared)
            .is_null())
      return;
  }
  // The record of config get is the one key asked for.
  RunResult got = box_.Vn({"config", "get", "server_addr", "--json"});
  ASSERT_TRUE(Succeeded(got)) << Describe(got);
  EXPECT_EQ(json::parse(got.out),
            (json{{"server_addr", server_->grpc_address()}}));
  EXPECT_EQ(Declared("config get"), (json{"<key>"}));
  // A changeset's show and explain views are its wire record.
  for (const std::string view : {"show", "explain"}) {
    RunResult r = box_.Vn({"cs", view, "--json"}, {.cwd = "ws"});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    std::set<std::string> declared;
    for (const std::string f : Declared("cs " + view)) declared.insert(f);
    const json record = json::parse(r.out);
    for (const auto& [k, v] : record.items())
      EXPECT_TRUE(declared.contains(k)) << view << ": undeclared key " << k;
    EXPECT_TRUE(declared.contains("id") && declared.contains("patchsets"));
  }
  // Last, as it leaves the workspace without its changeset.
  RunResult abandoned = box_.Vn({"cs", "abandon", "--json"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(abandoned)) << Describe(abandoned);
  std::set<std::string> written, declared;
  const json abandon_record = json::parse(abandoned.out);
  for (const auto& [k, v] : abandon_record.items()) written.insert(k);
  for (const std::string f : Declared("cs abandon")) declared.insert(f);
  EXPECT_EQ(written, declared);
}

// The dependency-tree commands, run on a tree of two changesets, A and B
// standing on it, and then on the shapes the earlier commands left.
TEST_F(SchemaFieldsTest, TreeCommandsDeclareTheKeysTheyWrite) {
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
  std::map<std::string, std::string> id;
  for (const std::string name : {"a", "b"}) {
    box_.WriteFile(box_.work() / ("ws/acme/web/" + name + ".txt"), name);
    RunResult r = box_.Vn({"create", "-m", name, "--json"}, {.cwd = "ws"});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    id[name] = json::parse(r.out)["changeset_id"];
  }
  struct Case {
    std::string command;
    std::vector<std::string> args;
    std::vector<std::string> absent;
    std::vector<std::string> undeclared = {};
  };
  // Only stack and reorder declare their record's field table; the others
  // are the defaults table's rows, which leave out what a run adds to the
  // tree: the restack's null entry list and the changesets a topology edit
  // updated. No command of the family fills submit_status.
  // Every command that writes the checkout declares "refused_paths", which
  // these runs leave out: each path of the tree can be checked out.
  const Case cases[] = {
      {"deps", {"deps"}, {}},
      {"stack", {"stack"}, {}},
      {"update-dependents",
       {"restack"},
       {"updated_changesets", "refused_paths"},
       {"changesets"}},
      {"bottom", {"bottom"}, {"refused_paths"}},
      {"up", {"up"}, {"refused_paths"}},
      {"down", {"down"}, {"refused_paths"}},
      {"top", {"top"}, {"refused_paths"}},
      {"switch",
       {"switch", id["b"]},
       {"refused_paths", "kept_paths", "merged_paths", "conflict_paths",
        "backup_dir"}},
      {"reorder",
       {"reorder", id["a"], id["b"]},
       {"submit_status", "updated_changesets", "refused_paths"}},
      {"insert", {"insert", "--base", id["a"], "-m", "x"}, {"refused_paths"}},
      {"move",
       {"move", id["b"], "--down"},
       {"refused_paths"},
       {"updated_changesets"}},
      {"detach",
       {"detach", id["b"]},
       {"refused_paths"},
       {"updated_changesets"}},
  };
  for (const Case& c : cases) {
    const json record =
        ExpectDeclaredKeys(c.command, c.args, "ws", c.absent, c.undeclared);
    if (record.is_null()) return;
    if (c.command == "update-dependents") {
      EXPECT_TRUE(record["changesets"].is_null()) << record.dump();
    }
  }
  // The declarations are the tables' rows, exactly.
  EXPECT_EQ(Declared("update-dependents"),
            (json{"dependency_id", "status", "updated_changesets",
                  "refused_paths"}));
  EXPECT_EQ(Declared("switch"),
            (json{"changeset_id", "patchset_id", "patchset_number",
                  "dependency_id", "refused_paths", "kept_paths",
                  "merged_paths", "conflict_paths", "backup_dir"}));
  EXPECT_EQ(Declared("context"),
            (json{"cwd", "config_path", "server_addr", "signed_in",
                  "subject_id", "auth_reason", "workspace", "active_slice",
                  "active_slice_source"}));
  EXPECT_EQ(Declared("config list"),
            (json{"config_path", "server_addr", "subject_id", "token_present"}));
}

}  // namespace
}  // namespace vn::e2e
