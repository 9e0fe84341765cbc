/*
 * Drives the mount commands from typed words to errors and printed text, with fake daemons in
 * place of a running supervisor. Tree::Run clears the captured output, rebuilds the commands from
 * the present env and options, and executes one command line, so a test changes those fields to
 * affect its next run. Offline cases read the workspace record on disk, and live ones answer
 * control requests from a callback. The redirect parsing and merging are also called directly. The
 * unmount test swaps the process-wide mount hooks and puts them back at its end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/clibase/output.h"
#include "cli/mountd/redirects.h"
#include "core/strings/strings.h"
#include "testing/testutil/mount_test_util.h"

namespace vn::cmd::mount {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::CodeOf;
using testing::Env;
using testing::HintOf;
using testing::MessageOf;
using testing::Reply;

// The nine commands under a root, built afresh for every run as a process
// of its own would.
struct Tree {
  // Held by reference, so the Env has to outlive the Tree and be declared before it. Later changes
  // to env.deps or env.app->dir are seen by the next run.
  Env& env;
  clibase::Options options;
  std::unique_ptr<command::Command> root;
  // Collects what the command tree itself writes. The results that the tests compare go to
  // env.app->out instead, and this buffer is not cleared between runs.
  std::ostringstream help;
  explicit Tree(Env& e) : env(e) { Build(); }
  void Build() {
    root = std::make_unique<command::Command>("vn");
    for (auto& c : NewCommands(env.app, options, env.deps)) {
      root->AddCommand(std::move(c));
    }
    root->SetOut(&help);
    root->SetErr(&help);
    // Errors are checked through the returned Status, so the tree need not print them too.
    root->SilenceErrors = true;
    root->SilenceUsage = true;
  }
  // Rebuilding drops flag values left by the run before: without it a --workspace or --all typed
  // once could still be set in the next run.
  Status Run(std::vector<std::string> args) {
    env.app->out.str("");
    Build();
    return root->Execute(std::move(args));
  }
  std::string Out() const { return env.app->out.str(); }
};

// Checks that a wrong word count is reported before the body runs: `fork 3` gives the count error
// although no fork hook is set, while `fork 1 d` passes the check and reaches the "not configured"
// error.
TEST(CommandsTest, ArgumentChecksAndUnconfiguredBodies) {
  Env env;
  Tree t(env);
  struct Case {
    std::vector<std::string> args;
    std::string code, message, hint;
  };
  const Case cases[] = {
      {{"mount"},
       "invalid_args",
       "expected 1 to 2 argument(s), got 0",
       "Usage: vn mount <dir>  |  vn mount --workspace <id> <dir>  |  vn mount "
       "<slice|account:slice> <dir>"},
      {{"mount", "status", "a", "b"},
       "invalid_args",
       "expected at most 1 argument(s), got 2",
       ""},
      {{"mount", "list", "x"}, "unexpected_args", "unexpected arguments: x", ""},
      {{"mount", "discard"},
       "invalid_args",
       "expected 1 argument(s), got 0",
       "Usage: vn mount discard <dir|id> --yes"},
      {{"fork", "3"}, "invalid_args", "expected 2 argument(s), got 1",
       "Usage: vn fork <checkpoint> <dir>"},
      {{"checkpoint", "extra"},
       "unexpected_args",
       "unexpected arguments: extra",
       "Usage: vn checkpoint [-m message]"},
      {{"rewind", "3", "4"}, "invalid_args",
       "expected at most 1 argument(s), got 2", ""},
      {{"mount", "redirect"}, "missing_subcommand",
       "missing mount redirect subcommand",
       "Run vn mount redirect --help to list available subcommands."},
      {{"mount", "redirect", "bogus"}, "missing_subcommand",
       "missing mount redirect subcommand",
       "Run vn mount redirect --help to list available subcommands."},
      {{"checkpoint"}, "unsupported", "checkpoint command is not configured",
       ""},
      {{"checkpoint", "list"}, "unsupported",
       "checkpoint list command is not configured", ""},
      {{"rewind"}, "unsupported", "rewind command is not configured", ""},
      {{"fork", "1", "d"}, "unsupported", "fork command is not configured", ""},
      {{"mountd"}, "mount_unsupported",
       "this build of vn does not serve lazy workspaces",
       "Use vn init for a full checkout."},
      {{"mountd", "--takeover"}, "mount_unsupported",
       "this build of vn does not serve lazy workspaces", ""},
      {{"mount", "restart"}, "mount_unsupported",
       "this build of vn does not serve lazy workspaces", ""},
  };
  for (const Case& c : cases) {
    auto st = t.Run(c.args);
    const std::string what = ::testing::PrintToString(c.args);
    ASSERT_FALSE(st) << what;
    EXPECT_EQ(CodeOf(st.error()), c.code) << what << ": " << st.error().Text();
    EXPECT_EQ(MessageOf(st.error()), c.message) << what;
    // An empty hint in the table means "not compared", not "there is no hint".
    if (!c.hint.empty()) {
      EXPECT_EQ(HintOf(st.error()), c.hint) << what;
    }
  }
}

// The hooks append to `got`, so the single comparison at the end proves the values and the order
// of the calls. They are set before the first run, as each build copies env.deps.
TEST(CommandsTest, BodiesReceiveWhatWasTyped) {
  Env env;
  std::vector<std::string> got;
  env.deps.RunCheckpoint = [&](const Context&, const clibase::Options&,
                               std::string_view m) {
    got.push_back("checkpoint " + std::string(m));
    return Ok();
  };
  env.deps.RunRewind = [&](const Context&, const clibase::Options&,
                           std::string_view c) {
    got.push_back("rewind [" + std::string(c) + "]");
    return Ok();
  };
  Tree t(env);
  ASSERT_TRUE(t.Run({"checkpoint", "-m", "two words"}));
  // No word was typed, so the hook gets an empty string, seen as the empty brackets in the result.
  ASSERT_TRUE(t.Run({"rewind"}));
  EXPECT_THAT(got, ElementsAre("checkpoint two words", "rewind []"));
}

TEST(CommandsTest, DeclaredOutputs) {
  Env env;
  Tree t(env);
  // Walks down from the root one name at a time and gives null when a name has no match. It
  // returns pointers into t.root, which hold until the next Run rebuilds the tree.
  auto find = [&](std::vector<std::string> path) {
    command::Command* c = t.root.get();
    for (const auto& w : path) {
      command::Command* next = nullptr;
      for (auto* k : c->Commands()) {
        if (k->Name() == w) next = k;
      }
      // The cast gives this return the same type as the one below, which the lambda needs to
      // deduce its result.
      if (next == nullptr) return static_cast<command::Command*>(nullptr);
      c = next;
    }
    return c;
  };
  // The path has to exist, because the command found is used at once. A command without declared
  // output gives "-", as `mount list` does.
  auto fields = [&](std::vector<std::string> path) {
    auto f = clibase::SchemaOutputFields(&find(path)->Annotations);
    return f ? strings::Join(*f, ",") : std::string("-");
  };
  EXPECT_EQ(fields({"mount", "top"}), "id,ref,mount_path,pid,processes,in_flight");
  EXPECT_EQ(fields({"mount", "changes"}),
            "id,ref,mount_path,current_seq,truncated,events");
  EXPECT_EQ(fields({"mount", "redirect", "add"}),
            "id,ref,mount_path,mounted,path,action,redirect,redirects");
  EXPECT_EQ(fields({"mount", "redirect", "fixup"}),
            "id,ref,mount_path,mounted,redirects");
  EXPECT_EQ(fields({"mount", "restart"}),
            "restarted,old_pid,new_pid,workspaces,message");
  EXPECT_EQ(fields({"mount", "list"}), "-");
  EXPECT_TRUE(clibase::IsSchemaGroupCommand(
      &find({"mount", "redirect"})->Annotations));
  EXPECT_TRUE(find({"mountd"})->Hidden);
}

// Covers parsing of the --redirect flags, then merging them with the redirects a record already
// has.
TEST(OptionsTest, RedirectFlags) {
  // "a/b" and "a/b/" are the same path once the trailing slash is gone, so three flags give two
  // redirects, and these come back sorted: "a/b" before "z".
  auto parsed = ParseFlagRedirects({"z", "a/b", "a/b/"});
  ASSERT_TRUE(parsed) << parsed.error().Text();
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0].path, "a/b");
  EXPECT_EQ((*parsed)[1].path, "z");
  // A redirect inside another is refused, since the outer one would already move the inner
  // directory.
  auto overlap = ParseFlagRedirects({"a", "a/b"});
  ASSERT_FALSE(overlap);
  EXPECT_EQ(HintOf(overlap.error()), "Remove overlapping --redirect paths.");
  // Each of these fails on its own: a leading dot segment, a step upwards, an absolute path, a
  // path through .vn and an empty one.
  for (const char* bad : {"./x", "../x", "/x", "a/.vn/x", ""}) {
    auto st = ParseFlagRedirects({bad});
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(CodeOf(st.error()), "invalid_redirect_path") << bad;
    EXPECT_THAT(MessageOf(st.error()), HasSubstr("invalid --redirect path "));
  }

  mountd::Record rec;
  rec.id = "00000000000000aa";
  rec.mount_path = "/m/ws";
  rec.redirects = {{"a/b", "auto", ""}};
  // Repeating a stored redirect is not an error and reports no change, so the same mount command
  // can be run again.
  auto same = MergeRedirects({{"a/b", "auto", ""}}, rec, {});
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->changed);
  // The overlap is now with the record and not with another flag, so the hint differs from the one
  // above.
  auto inner = MergeRedirects({{"a/b/c", "auto", ""}}, rec, {});
  ASSERT_FALSE(inner);
  EXPECT_EQ(HintOf(inner.error()), "Remove the overlapping redirect first.");
  // The new path sorts before the stored "a/b", so it comes first in the merged list although it
  // was added last.
  auto added = MergeRedirects({{"0", "auto", ""}}, rec, {});
  ASSERT_TRUE(added);
  EXPECT_TRUE(added->changed);
  ASSERT_EQ(added->merged.size(), 2u);
  EXPECT_EQ(added->merged[0].path, "0");
}

// With no daemon, add and remove edit the record directly, and the redirect takes effect at the
// next mount.
TEST(RedirectTest, OfflineAddListRemove) {
  Env env;
  auto disk = env.Workspace({{"/acme/web/a", "A"}});
  Tree t(env);
  // The working directory lies one level inside the mount, so "target" has to be stored as
  // "acme/target". Nothing is mounted in this test, so the directory is made by hand.
  env.app->dir = disk->mount_path() + "/acme";
  platform::MkdirAll(env.app->dir, 0755);
  // From inside the mount a relative path is the mount's; outside it stands
  // as typed.
  ASSERT_TRUE(t.Run({"mount", "redirect", "add", "target"}));
  EXPECT_THAT(t.Out(), HasSubstr("configured redirect acme/target (auto -> "));
  EXPECT_THAT(t.Out(), HasSubstr("will be applied on next vn mount"));
  auto rec = *mountd::ReadRecord(env.mounts, disk->id());
  ASSERT_EQ(rec.redirects.size(), 1u);
  EXPECT_EQ(rec.redirects[0].path, "acme/target");
  EXPECT_EQ(rec.redirects[0].target, "") << "the managed default is not stored";
  // The stored target is empty, so the real directory is worked out from the mounts folder, the
  // workspace id and the redirect.
  const std::string managed = mountd::ResolveRedirectTarget(
      env.mounts, disk->id(), rec.redirects[0]);
  // The managed directory exists already before any mount, open to its owner alone.
  auto info = platform::Stat(managed);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Perm(), 0700u);

  // Takes effect at the next Run, which builds its commands from these options.
  t.options.format = "json";
  ASSERT_TRUE(t.Run({"mount", "redirect", "list"}));
  auto j = nlohmann::json::parse(t.Out());
  EXPECT_EQ(j["mounted"], false);
  EXPECT_EQ(j["redirects"][0]["state"], "not_mounted");
  EXPECT_EQ(j["redirects"][0]["target"], managed);
  t.options.format = "text";

  struct Bad {
    std::string path, message;
  };
  // The mount's own root is refused as well, as it names no path inside the mount. "target/x" is
  // first made relative to the mount, giving "acme/target/x", and is then found to lie under the
  // stored "acme/target".
  for (const Bad& b :
       {Bad{"", "redirect path is required"},
        Bad{"a\\b", "redirect path contains invalid characters: a\\b"},
        Bad{"../x", "redirect path cannot contain '..': ../x"},
        Bad{disk->mount_path(),
            disk->mount_path() + " is outside the lazy mount " +
                disk->mount_path()},
        Bad{"target/x",
            "invalid redirect path: \"acme/target/x\" overlaps existing "
            "redirect \"acme/target\""}}) {
    auto st = t.Run({"mount", "redirect", "add", b.path});
    ASSERT_FALSE(st) << b.path;
    EXPECT_EQ(MessageOf(st.error()), b.message) << b.path;
  }

  auto missing = t.Run({"mount", "redirect", "remove", "nothing"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(CodeOf(missing.error()), "not_found");
  ASSERT_TRUE(t.Run({"mount", "redirect", "remove", "target"}));
  EXPECT_EQ(t.Out(), "removed redirect acme/target\n");
  EXPECT_TRUE(mountd::ReadRecord(env.mounts, disk->id())->redirects.empty());
  ASSERT_TRUE(t.Run({"mount", "redirect", "list"}));
  EXPECT_EQ(t.Out(), "no redirects configured for acme:web (" +
                         disk->mount_path() + ")\n");
  // Unlike add, list and remove, a repair needs a live mount, so it fails here instead of touching
  // the record.
  auto fixup = t.Run({"mount", "redirect", "fixup"});
  ASSERT_FALSE(fixup);
  EXPECT_EQ(CodeOf(fixup.error()), "not_mounted");
}

// With a daemon present, the commands send it requests and print its answer.
TEST(RedirectTest, LiveDaemonAppliesThem) {
  Env env;
  auto disk = env.Workspace({{"/acme/web/a", "A"}});
  env.app->dir = disk->mount_path();
  std::vector<mountd::ControlRequest> seen;
  // Keeps each request for the checks below. Applying "boom" is refused; anything else is answered
  // with one active redirect, whatever was asked.
  auto daemon = env.Daemon(disk->id(), [&](const mountd::ControlRequest& r) {
    seen.push_back(r);
    mountd::ControlReply reply;
    if (r.op == "redirect_apply" && r.redirect &&
        r.redirect->path == "boom") {
      reply.error = "target is not empty";
      return Reply(reply);
    }
    reply.redirects = {{"build", "auto", "bind", "/x", "active", ""}};
    return Reply(reply);
  });
  Tree t(env);
  ASSERT_TRUE(t.Run({"mount", "redirect", "add", "build"}));
  EXPECT_EQ(t.Out(), "redirected build (bind -> /x) [active]\n");
  auto st = t.Run({"mount", "redirect", "add", "boom"});
  ASSERT_FALSE(st);
  EXPECT_EQ(CodeOf(st.error()), "redirect_failed");
  EXPECT_EQ(MessageOf(st.error()), "target is not empty");
  ASSERT_TRUE(t.Run({"mount", "redirect", "fixup"}));
  EXPECT_THAT(t.Out(), HasSubstr("build  auto  bind       active  /x"));
  // The fake daemon does not write the record, so an empty one proves that the command did not
  // write it either.
  EXPECT_TRUE(mountd::ReadRecord(env.mounts, disk->id())->redirects.empty())
      << "a live daemon keeps the record itself";
  ASSERT_EQ(seen.back().op, "redirect_apply");
  EXPECT_FALSE(seen.back().redirect) << "fixup re-applies every redirect";
}

// Takes the cases in turn: not mounted, a daemon that refuses, a daemon that complies, and a mount
// with no daemon behind it.
TEST(UnmountTest, ForcesOnlyWhenTheDaemonIsGone) {
  Env env;
  auto disk = env.Workspace({{"/acme/web/a", "A"}});
  Tree t(env);
  auto st = t.Run({"unmount", disk->mount_path()});
  ASSERT_FALSE(st);
  EXPECT_EQ(CodeOf(st.error()), "not_mounted");
  EXPECT_EQ(HintOf(st.error()), "Its workspace is kept; vn mount list shows it.");

  bool mounted = true;
  std::vector<std::string> forced;
  // Replaces the hooks that ask the system about mounts, so no real mount is needed. The `mounted`
  // variable plays the state of the system, and `forced` records each forced unmount.
  is_mounted = [&](const std::string&) { return mounted; };
  force_unmount = [&](const std::string& p) -> Status {
    forced.push_back(p);
    mounted = false;
    return Ok();
  };
  // A daemon that answers with an error keeps its mount.
  {
    // The daemon lives until the end of this block, so the next case starts without it.
    auto daemon = env.Daemon(disk->id(), [](const mountd::ControlRequest&) {
      mountd::ControlReply r;
      r.error = "busy";
      return Reply(r);
    });
    st = t.Run({"unmount", disk->id()});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "busy");
    EXPECT_TRUE(forced.empty());
  }
  // A daemon that unmounts and leaves.
  {
    std::unique_ptr<mountd::testing::FakeDaemon> daemon;
    // The mount is marked as gone before the reply, as the command looks at the hook to see
    // whether it went away. Other requests get an empty reply.
    daemon = env.Daemon(disk->id(), [&](const mountd::ControlRequest& r) {
      if (r.op == "unmount") mounted = false;
      return r.op == "unmount" ? Reply({}) : std::string();
    });
    ASSERT_TRUE(t.Run({"unmount", disk->id()}));
    EXPECT_THAT(t.Out(), HasSubstr("unmounted " + disk->mount_path() +
                                   "; the workspace is kept"));
    EXPECT_TRUE(forced.empty());
  }
  // No daemon: the dead mount goes by force.
  mounted = true;
  // One entry proves that force was used here and in neither case before.
  ASSERT_TRUE(t.Run({"unmount", disk->mount_path()}));
  EXPECT_THAT(forced, ElementsAre(disk->mount_path()));
  // The hooks are process-wide and the lambdas refer to locals of this test, so they have to be
  // put back before it returns.
  is_mounted = mountd::IsMounted;
  force_unmount = mountd::ForceUnmount;
}

TEST(ListTest, ListAndStatus) {
  Env env;
  Tree t(env);
  ASSERT_TRUE(t.Run({"mount", "list"}));
  EXPECT_EQ(t.Out(),
            "no lazy workspaces (this build of vn does not make them; vn init "
            "<slice> makes a full checkout)\n");
  // Made in the reverse of the expected order, so the listing below proves that it sorts and does
  // not follow creation.
  auto b = env.Workspace({{"/acme/web/a", "A"}}, "00000000000000bb", "zz");
  auto a = env.Workspace({{"/acme/web/a", "A"}}, "00000000000000aa", "aa");
  ASSERT_TRUE(t.Run({"mount", "list"}));
  EXPECT_EQ(t.Out(),
            "00000000000000aa  acme:web  " + a->mount_path() +
                "  (not mounted, 1 files, commit c1)\n"
                "00000000000000bb  acme:web  " +
                b->mount_path() + "  (not mounted, 1 files, commit c1)\n");
  t.options.format = "json";
  ASSERT_TRUE(t.Run({"mount", "list"}));
  auto j = nlohmann::json::parse(t.Out());
  EXPECT_EQ(j["workspaces"][0]["files_under"], "./acme/web");
  EXPECT_EQ(j["workspaces"][0]["backend"], "auto");
  // A workspace that is not mounted shows an explicit null for the daemon, while local_edits is
  // absent altogether.
  ASSERT_TRUE(t.Run({"mount", "status", a->id()}));
  j = nlohmann::json::parse(t.Out());
  EXPECT_TRUE(j["daemon"].is_null());
  EXPECT_FALSE(j.contains("local_edits"));
  t.options.format = "text";
  ASSERT_TRUE(t.Run({"mount", "status", a->mount_path()}));
  EXPECT_EQ(t.Out(), "acme:web at " + a->mount_path() +
                         ": not mounted\nworkspace 00000000000000aa, base "
                         "commit c1, 1 files\n");
  // 1280 bytes are exactly 1.25 KiB, shown as 1.2. One byte less than a MiB stays in KiB and
  // rounds up to 1024.0, because the unit is chosen before the rounding. A negative count stays in
  // bytes.
  EXPECT_EQ(HumanBytes(1280), "1.2 KiB");
  EXPECT_EQ(HumanBytes(1048575), "1024.0 KiB");
  EXPECT_EQ(HumanBytes(-5), "-5 B");
}

TEST(TopTest, ArgumentsThenTheDaemon) {
  Env env;
  auto disk = env.Workspace({{"/acme/web/a", "A"}});
  env.app->dir = disk->mount_path();
  Tree t(env);
  // No daemon is running yet, so getting this message and not "not_mounted" proves that the
  // arguments are checked first.
  auto neg = t.Run({"mount", "top", "--interval", "-1s"});
  ASSERT_FALSE(neg);
  EXPECT_EQ(MessageOf(neg.error()), "interval must not be negative");
  auto sort = t.Run({"mount", "top", "--sort", "hits"});
  EXPECT_EQ(MessageOf(sort.error()), "unsupported --sort value hits");
  // Blanks and letter case in the sort key do not matter: this value passes the check and gets as
  // far as the missing daemon.
  auto down = t.Run({"mount", "top", "--sort", " OPENS "});
  ASSERT_FALSE(down);
  EXPECT_EQ(CodeOf(down.error()), "not_mounted");
  EXPECT_EQ(HintOf(down.error()),
            "This build of vn does not serve lazy workspaces, so it is never "
            "mounted; vn mount status " +
                disk->mount_path() +
                " shows its record, and vn status in it lists its local "
                "edits.");

  // Answers "changes" with two events and every other request with the process list. The first
  // event has a fraction of a second and a zone offset; the second has the zero time.
  auto daemon = env.Daemon(disk->id(), [](const mountd::ControlRequest& r) {
    if (r.op == "changes") {
      return std::string(
          R"({"current_seq": 12, "events": [{"seq": 11, "time": )"
          R"("2026-01-02T03:04:05.5+01:00", "op": "rename", "path": "b.txt",)"
          R"( "old_path": "a.txt"}, {"seq": 12, "time": "0001-01-01T00:00:00Z",)"
          R"( "op": "write", "path": "c"}]})");
    }
    return std::string(
        R"({"pid": 7, "processes": [{"pid": 3, "process": "", "fetches": 2,)"
        R"( "fetched_bytes": 10, "opens": 1}, {"pid": 2, "process": "make",)"
        R"( "fetches": 2, "fetched_bytes": 10, "opens": 5}], "in_flight": [)"
        R"({"id": 1, "pid": 2, "process": "make", "op": "read", "path": "x",)"
        R"( "duration_ms": 40}]})");
  });
  // The processes tie on fetches and on bytes and were sent with pid 3 first, so the output shows
  // that ties are put in a fixed order. The missing process name and the missing last paths print
  // as "-".
  ASSERT_TRUE(t.Run({"mount", "top"}));
  EXPECT_EQ(t.Out(),
            "acme:web (" + disk->mount_path() +
                ") daemon pid 7  sorted by fetches\n"
                "PID  PROCESS  OPENS  FETCHES  HITS  BYTES  ERRORS  LAST PATH\n"
                "2    make     5      2        0     10 B   0       -\n"
                "3    -        1      2        0     10 B   0       -\n"
                "\nIn-flight (1):\n"
                "PID  PROCESS  OP    DURATION  PATH\n"
                "2    make     read  40ms      x\n");
  // The table drops the fraction of a second but keeps the offset, prints the zero time as "-",
  // and shows a rename as old path, arrow, new path.
  ASSERT_TRUE(t.Run({"mount", "changes"}));
  EXPECT_EQ(t.Out(),
            "SEQ  TIME                       OP      PATH\n"
            "11   2026-01-02T03:04:05+01:00  rename  a.txt -> b.txt\n"
            "12   -                          write   c\n"
            "current sequence: 12\n");
  // JSON keeps the time just as the daemon sent it, fraction included, where the table above
  // shortened it.
  t.options.format = "json";
  ASSERT_TRUE(t.Run({"mount", "changes"}));
  auto j = nlohmann::json::parse(t.Out());
  EXPECT_EQ(j["events"][0]["time"], "2026-01-02T03:04:05.5+01:00");
}

}  // namespace
}  // namespace vn::cmd::mount
