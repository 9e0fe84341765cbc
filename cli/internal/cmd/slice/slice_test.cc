/*
 * Checks the slice package's parsing, text and JSON forms on values built in memory, with no
 * server or client. Messages are filled by hand, turned into records or text, and compared with
 * complete expected strings, so a changed label, blank or line order fails a test. The JSON checks
 * rely on a record converting to clibase::Json and look mainly at which keys are null, empty or
 * absent. The mirror layout runs from a table of cases, the first of which is used again for its
 * JSON.
 */
#include "cli/internal/cmd/slice/slice.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/clibase/error.h"
#include "cli/clibase/output.h"

namespace vn::cmd::slice {
namespace {

TEST(SliceRecordsTest, IncludedPathsAndOnOffWords) {
  // Mixes both ways to pass several paths, a comma list and a repeated value, with blanks around
  // them. The result has to keep the input order.
  auto paths = ExpandSliceIncludedPaths({"/acme/a, /acme/b", " /acme/c "});
  ASSERT_TRUE(paths);
  EXPECT_EQ(*paths,
            (std::vector<std::string>{"/acme/a", "/acme/b", "/acme/c"}));
  // No values is a valid input and gives an empty list; only an empty piece inside a value is
  // refused.
  EXPECT_TRUE(ExpandSliceIncludedPaths({}).value().empty());
  auto bad = ExpandSliceIncludedPaths({"/acme/a,"});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(clibase::IsUserErrorCode(bad.error(), "invalid_include"));

  // Covers each accepted word once, some with capitals or blanks around them, which the parser has
  // to ignore.
  for (std::string_view on : {"on", " TRUE ", "Yes", "1"})
    EXPECT_TRUE(ParseOnOff(on).value()) << on;
  for (std::string_view off : {"off", "False", " no", "0"})
    EXPECT_FALSE(ParseOnOff(off).value()) << off;
  auto refused = ParseOnOff(" enable");
  ASSERT_FALSE(refused);
  // The leading blank has to survive in the message, which shows that the original text is quoted
  // and not the trimmed one.
  EXPECT_EQ(refused.error().Text(), "not on or off: \" enable\"");
}

TEST(SliceRecordsTest, TextBlockAndRecordOfASlice) {
  v1::Slice s;
  s.set_id("sl_1");
  s.mutable_ref()->set_account("acme");
  s.mutable_ref()->set_slice("web");
  s.set_description("first\nsecond");
  s.set_ci_daemon_id("rn_1");
  s.set_ci_daemon_name("build-1");
  s.add_ci_daemon_ids("rn_1");
  s.add_ci_daemon_names("build-1");
  // The second id gets no name, so the name list is shorter than the id list and rn_2 has to
  // appear alone.
  s.add_ci_daemon_ids("rn_2");
  s.set_definition_hash("h1");
  v1::SliceDefinition* d = s.mutable_definition();
  d->set_version(3);
  d->set_visibility("private");
  d->add_included_paths("/acme/web");
  std::ostringstream out;
  WriteText(out, s);
  // Archived, former_names and approvers are unset, so their lines must be missing, while the zero
  // approval counts are still written.
  EXPECT_EQ(out.str(),
            "ref: acme:web\nid: sl_1\nversion: 3\nvisibility: private\n"
            "description: first\n  second\n"
            "ci_daemon_id: rn_1\nci_daemon: build-1\n"
            "ci_daemons: build-1 (rn_1), rn_2\n"
            "required_approvals: 0\nrequired_human_approvals: 0\n"
            "merge_on_submit: off\ndefinition_hash: h1\n"
            "included_paths:\n  /acme/web\n");

  // No getenv is passed, so the web_url checked below is built on the default web base.
  clibase::Json j = ToOutput(&s);
  EXPECT_EQ(j["ref"], "acme:web");
  EXPECT_EQ(j["included_paths"], clibase::Json::array({"/acme/web"}));
  EXPECT_FALSE(j.contains("archived"));
  EXPECT_EQ(j["web_url"], "https://app.vornwell.com/slices/acme/web");

  // Goes through both states of the definition. With none, included_paths is null and version is
  // still written as 0; calling mutable_definition() is enough to mark it present, and the same
  // slice then gives an empty array.
  v1::Slice bare;
  clibase::Json none = ToOutput(&bare);
  EXPECT_TRUE(none["included_paths"].is_null());
  EXPECT_EQ(none["version"], 0);
  bare.mutable_definition();
  clibase::Json empty = ToOutput(&bare);
  EXPECT_EQ(empty["included_paths"], clibase::Json::array());
}

TEST(SliceMirrorTest, TextLayout) {
  struct Case {
    std::string name;
    v1::SliceGitMirror mirror;
    std::string want;
  };
  std::vector<Case> cases;
  {
    // Leaves the mode, token and root unset, so there is no mode or root line and the token line
    // says "none". The commit is cut to its first 12 characters: 0123456789abcdef0123 shows as
    // 0123456789ab.
    Case c{"push mirror without a mode", {}, ""};
    c.mirror.set_url("https://github.com/acme/app.git");
    c.mirror.set_branch("main");
    c.mirror.set_pending(true);
    c.mirror.set_last_pushed_commit("0123456789abcdef0123");
    c.mirror.set_last_pushed_at("2026-01-01T00:00:00Z");
    c.mirror.set_last_error("remote rejected");
    c.want =
        "mirror:  https://github.com/acme/app.git (branch main)\n"
        "token:   none (pushes without credentials)\n"
        "status:  push pending\n"
        "pushed:  0123456789ab at 2026-01-01T00:00:00Z\n"
        "error:   remote rejected\n";
    cases.push_back(c);
  }
  {
    // Several expected values come from defaults and not from the setters: the 60s poll interval,
    // the draft prefix and the "(open)" state of PR 7. The webhook hint appears with a path set
    // but no webhook secret.
    Case c{"follow mirror with drafts and pull requests", {}, ""};
    c.mirror.set_url("https://x/r.git");
    c.mirror.set_branch("dev");
    c.mirror.set_mode("follow");
    c.mirror.set_root("/acme/app");
    c.mirror.set_token_secret("TOKEN");
    c.mirror.set_username("bot");
    c.mirror.set_webhook_path("/hooks/1");
    c.mirror.set_mirror_changesets(true);
    c.mirror.set_open_pull_requests(true);
    c.mirror.set_pr_identity("author");
    c.mirror.set_require_user_identity(true);
    c.mirror.set_last_error("boom");
    c.mirror.set_next_attempt_at("soon");
    c.mirror.set_failures(2);
    auto* d1 = c.mirror.add_changeset_mirrors();
    d1->set_changeset_id("cs_1");
    d1->set_ref("vornwell/cs-1");
    d1->set_last_git_sha("abcdefabcdefabcdef");
    d1->set_pr_number(7);
    // This draft has no commit yet, so its line goes straight from the ref to the state, where
    // pending replaces mirrored.
    auto* d2 = c.mirror.add_changeset_mirrors();
    d2->set_changeset_id("cs_2");
    d2->set_ref("vornwell/cs-2");
    d2->set_pending(true);
    c.want =
        "mirror:  https://x/r.git (branch dev)\n"
        "mode:    follow (Git -> Vornwell; direct submit to main disabled)\n"
        "root:    remote root maps to /acme/app\n"
        "token:   secret TOKEN as bot\n"
        "poll:    every 60s\n"
        "webhook: /hooks/1 (set --webhook-secret to enable instant push "
        "wakeups)\n"
        "drafts:  mirrored (prefix vornwell/cs-)\n"
        "prs:     auto-opened on GitHub (land through GitHub PRs); identity: "
        "author (required)\n"
        "status:  failing (2 in a row); next try soon\n"
        "error:   boom\n"
        "drafts (recent):\n"
        "  cs_1  vornwell/cs-1 abcdefabcdef  (mirrored)  PR #7 (open)\n"
        "  cs_2  vornwell/cs-2  ( pending)\n";
    cases.push_back(c);
  }
  for (const Case& c : cases) {
    // Each case gets a new stream, so its text is compared alone.
    std::ostringstream out;
    WriteMirrorText(out, MirrorFromProto(&c.mirror));
    EXPECT_EQ(out.str(), c.want) << c.name;
  }
  // Pins the difference between the two kinds of field: a false mirror_changesets stays in the
  // JSON, while a failures count of 0 is dropped.
  clibase::Json j = MirrorFromProto(&cases[0].mirror);
  EXPECT_EQ(j["mirror_changesets"], false) << "always written";
  EXPECT_FALSE(j.contains("failures"));
}

}  // namespace
}  // namespace vn::cmd::slice
