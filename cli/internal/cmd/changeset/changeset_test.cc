// The changeset package's pure rules: which check run counts, the text views'
// small pieces, the new-folder grouping, capture's worker counts and
// durations, --exclude validation, and the hooks step of create when its
// inputs cannot be read.
#include "cli/internal/cmd/changeset/changeset.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/internal/cmd/changeset/internal.h"
#include "testing/testutil/fake_app.h"

namespace vn::cmd::changeset {
namespace {

using ::testing::ElementsAre;

// The creation time is any text that sorts in time order, so the tests use tags such as "t1" and
// "t9" in place of timestamps.
v1::CheckRun CheckRunOf(std::string name, std::string ps, int attempt,
                        std::string created, std::string id) {
  v1::CheckRun r;
  r.set_check_name(std::move(name));
  r.set_patchset_id(std::move(ps));
  r.set_attempt(attempt);
  r.set_created_at(std::move(created));
  r.set_id(std::move(id));
  return r;
}

TEST(LatestPatchsetCheckRunsTest, HighestAttemptThenLaterCreation) {
  // Each pair tests one rule. For lint, attempt 2 must beat attempt 1 although the latter was
  // created later. For build the attempts tie, so "t2" beats "t1", and between two runs equal in
  // both the first one stays.
  std::vector<v1::CheckRun> runs = {
      CheckRunOf("lint", "ps1", 2, "t1", "lint-2"),
      CheckRunOf("lint", "ps1", 1, "t9", "lint-1-later"),
      CheckRunOf("build", "ps1", 2, "t1", "build-a"),
      CheckRunOf("build", "ps1", 2, "t2", "build-b"),
      CheckRunOf("build", "ps1", 2, "t2", "build-c-same"),
      CheckRunOf("test", "ps2", 5, "t1", "other-patchset"),
  };
  std::vector<std::string> ids;
  for (const auto& r : LatestPatchsetCheckRuns(runs, "ps1"))
    ids.push_back(r.id());
  // Build comes before lint because the result is sorted by check name, not by input order. The
  // "test" run belongs to ps2 and drops out.
  EXPECT_THAT(ids, ElementsAre("build-b", "lint-2"));
  // No patchset: runs of every patchset count.
  EXPECT_EQ(LatestPatchsetCheckRuns(runs, "").size(), 3u);
}

TEST(PrintingTest, IdsIndentAndAttribution) {
  v1::Changeset cs;
  cs.set_id("cs_0123456789abcdef");
  EXPECT_EQ(DisplayChangesetID(&cs), "0123456789");
  cs.set_id("abc");
  EXPECT_EQ(DisplayChangesetID(&cs), "abc");
  // Nothing is left after the prefix, so the shown id has to fall back to the full one.
  cs.set_id("cs_");
  EXPECT_EQ(ShownChangesetID(cs), "cs_");

  // The empty line in the middle must stay free of trailing blanks.
  EXPECT_EQ(IndentLines("one\n\ntwo\n", "  "), "  one\n\n  two\n");
  EXPECT_EQ(DisplaySubmitBlockedReason(" NeedsRestack "), "needs base update");
  // An unknown reason keeps even its trailing blank, while the known one above is trimmed before
  // matching.
  EXPECT_EQ(DisplaySubmitBlockedReason("Other "), "Other ");

  // The changeset's names with the patchset's daemon when both name the
  // same actor; the changeset's own record when they differ.
  cs.mutable_attribution()->set_acting_subject_id("u1");
  cs.mutable_attribution()->set_acting_username("alice");
  v1::Patchset* p = cs.add_patchsets();
  p->mutable_attribution()->set_acting_subject_id("u1");
  p->mutable_attribution()->set_daemon_name("ci-1");
  auto eff = EffectiveChangesetAttribution(&cs);
  ASSERT_TRUE(eff);
  EXPECT_EQ(eff->acting_username(), "alice");
  EXPECT_EQ(eff->daemon_name(), "ci-1");
  // With a different subject the patchset's daemon must no longer be mixed in, so the name is
  // empty again.
  p->mutable_attribution()->set_acting_subject_id("u2");
  EXPECT_EQ(EffectiveChangesetAttribution(&cs)->daemon_name(), "");

  v1::FileEdit rename;
  rename.set_op("rename");
  rename.set_old_path("/a");
  rename.set_path("/b");
  v1::FileEdit odd;
  // The operation is compared with its case: "Rename" is not a rename, so its old path /c is
  // missing from the changed paths below.
  odd.set_op("Rename");
  odd.set_old_path("/c");
  odd.set_path("/d");
  EXPECT_THAT(ChangedPathsFromEdits({rename, odd}),
              ElementsAre("/a", "/b", "/d"));
  EXPECT_THAT(editSlicePaths({rename, odd}), ElementsAre("/b", "/d"));

  // Only the mode is set, which shows that the turn count is written even at zero while the other
  // empty parts vanish.
  AttachConversationOutput c;
  c.mode = "messages";
  EXPECT_EQ(formatConversationBrief(c), "0 turns \xc2\xb7 messages");
  c.harness = "claude";
  c.harness_version = "1.0.3";
  c.turn_count = 12;
  c.models_used = {"model-a", "model-b"};
  EXPECT_EQ(formatConversationBrief(c),
            "claude 1.0.3 \xc2\xb7 12 turns \xc2\xb7 model-a, model-b \xc2\xb7 "
            "messages");
}

TEST(PrintingTest, DetailsLeaveOutRepeatedAffectedPaths) {
  v1::Changeset cs;
  cs.set_id("cs_abcd");
  cs.set_status("draft");
  cs.add_affected_paths("/a");
  cs.add_affected_paths("/b");
  cs.set_current_patchset_id("ps_1");
  v1::Patchset* p = cs.add_patchsets();
  p->set_id("ps_1");
  p->set_number(1);
  // The same two paths in the same order as the affected paths, which makes the separate list
  // redundant in the first output.
  p->add_changed_paths("/a");
  p->add_changed_paths("/b");
  std::ostringstream w;
  PrintChangesetDetails(w, cs, false);
  EXPECT_EQ(w.str(),
            "changeset: abcd\nstatus: draft\nauthoring_slice: \npatchsets:\n"
            "  1 current changed=2\n    /a\n    /b\n");
  // The set of paths is unchanged and only the order differs, yet the affected paths must now be
  // printed.
  p->mutable_changed_paths()->SwapElements(0, 1);
  std::ostringstream again;
  PrintChangesetDetails(again, cs, false);
  EXPECT_THAT(again.str(),
              ::testing::HasSubstr("affected_paths:\n  /a\n  /b\n"));

  std::ostringstream req;
  // A null record is a valid input and prints as "none".
  PrintSubmitRequirements(req, nullptr);
  EXPECT_EQ(req.str(), "submit_requirements:\n  none\n");
}

TEST(NewFolderReviewTest, GroupsUnderTheShallowestNewFolder) {
  BaseSnapshot base;
  // This one file makes /acct an existing folder, so the new folders are looked for below it.
  base.files["/acct/readme"] = {};
  std::vector<v1::FileEdit> edits;
  // The files sit two levels down, in vendor/lib, but neither level is in the base, so they must
  // be grouped under vendor.
  for (int i = 0; i < 150; ++i) {
    v1::FileEdit e;
    e.set_op("upsert");
    e.set_path("/acct/vendor/lib/f" + std::to_string(i));
    edits.push_back(e);
  }
  for (int i = 0; i < 120; ++i) {
    v1::FileEdit e;
    e.set_op("upsert");
    e.set_path("/acct/build/o" + std::to_string(i));
    edits.push_back(e);
  }
  auto adds = NewDirAdditions(edits, &base.files, {"/acct"});
  ASSERT_EQ(adds.size(), 2u);
  EXPECT_EQ(adds[0].Path, "/acct/vendor");
  EXPECT_EQ(adds[0].Files, 150);
  EXPECT_EQ(adds[1].Path, "/acct/build");

  // Changes of existing paths and deletes never count; 19 additions do not
  // open the review.
  FileExists exists = [](std::string_view p) { return p == "/acct/readme"; };
  // The first twenty edits are all new files under vendor/lib; the twentieth one alone tips the
  // answer from false to true.
  std::vector<v1::FileEdit> few(edits.begin(), edits.begin() + 19);
  EXPECT_FALSE(HasReviewableAdditions(few, exists, {"/acct"}));
  few.push_back(edits[19]);
  EXPECT_TRUE(HasReviewableAdditions(few, exists, {"/acct"}));

  // The slice path is given with a trailing slash, so this also covers that form.
  EXPECT_TRUE(RepeatsSlicePath("/acct/proj/acct/proj/x", {"/acct/proj/"}));
  EXPECT_FALSE(RepeatsSlicePath("/acct/proj/x", {"/acct/proj/"}));
  EXPECT_EQ(ShallowestNewDir("/acct/new/a/b.txt", {"/acct"}), "/acct/new");
  EXPECT_EQ(ShallowestNewDir("/acct/new/a/b.txt", {"/acct", "/acct/new"}),
            "/acct/new/a");
  // A file at the root has no folder that could be new.
  EXPECT_EQ(ShallowestNewDir("/file", {}), "");
}

TEST(CaptureTest, WorkersAndDurations) {
  // One processor would give 0 and 2 by the plain formulas, so the lower limits 2 and 4 apply.
  EXPECT_EQ(CaptureHashWorkers(1), 2);
  EXPECT_EQ(CaptureUploadWorkers(1), 4);
  // Here the formulas give 16 and 64, so the upper limits 8 and 16 apply.
  EXPECT_EQ(CaptureHashWorkers(32), 8);
  EXPECT_EQ(CaptureUploadWorkers(32), 16);
  using std::chrono::milliseconds;
  EXPECT_EQ(FormatCaptureDuration(milliseconds(0)), "0s");
  // 15.4ms is rounded down to whole milliseconds.
  EXPECT_EQ(FormatCaptureDuration(std::chrono::microseconds(15400)), "15ms");
  EXPECT_EQ(FormatCaptureDuration(milliseconds(1234)), "1.234s");
  // Two minutes take 120000 ms and leave 3500; the fraction "500" loses its trailing zeros.
  EXPECT_EQ(FormatCaptureDuration(milliseconds(123500)), "2m3.5s");
  EXPECT_EQ(FormatCaptureDuration(std::chrono::hours(1)), "1h0m0s");
}

TEST(ExcludePatternsTest, NormalisedOrRefused) {
  // Backslashes become slashes, a leading "./" and a trailing slash go, and the blank pattern is
  // skipped rather than refused.
  auto ok = ValidateExcludePatterns({"./docs/", ".\\docs\\a.md", "  "});
  ASSERT_TRUE(ok);
  EXPECT_THAT(*ok, ElementsAre("docs", "docs/a.md"));
  // The bracket is never closed, so the pattern can't be parsed; the message repeats it as typed.
  auto bad = ValidateExcludePatterns({"a["});
  ASSERT_FALSE(bad);
  auto e = clibase::AsError(bad.error());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, "invalid_exclude");
  EXPECT_EQ(e->message, "invalid --exclude pattern: a[");
  testutil::FakeApp app;
  Deps d;
  // An empty list passed below replaces this pattern instead of being added to it.
  d.ExcludePatterns = {"x"};
  auto cleared = d.withExcludePatterns(app, {});
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->ExcludePatterns.empty());
}

TEST(CreateHooksTest, UnreadableInputsSkipTheHooksWithOneWarning) {
  testutil::FakeApp app;
  int ran = 0;
  std::vector<std::string> events, paths;
  Deps d;
  d.WorkspaceRoot = []() -> Result<std::string> { return std::string("/w"); };
  // Stands in for the hook runner: it counts its calls and keeps the events and paths, so the test
  // can tell "not run" from "run with the wrong input".
  d.RunWorkspaceHooks =
      [&](const Context&, const clibase::Options&, std::shared_ptr<rpc::Conn>,
          const UserConfig&, const workspace::Config&, const std::string&,
          const BaseSnapshot&, const std::vector<std::string>& ev,
          const std::vector<std::string>& p, std::string_view,
          bool) -> Result<HookRunResult> {
    ++ran;
    events = ev;
    paths = p;
    return HookRunResult{1, true};
  };
  d.LoadBaseSnapshotForHooks =
      [](const workspace::Config&) -> Result<BaseSnapshot> {
    return Fail("read base snapshot: corrupt");
  };
  v1::FileEdit e;
  e.set_op("upsert");
  e.set_path("/acme/web/a.txt");
  auto r = RunCreateHooks(app, Context::Background(), d, {}, nullptr, {}, {},
                          {e}, "title");
  // Skipping is a success whose value is false, not an error, so the create can go on. The count
  // of zero shows that the runner was never called.
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_FALSE(*r);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(app.err.str(),
            "warning: local hooks skipped: read base snapshot: corrupt\n");

  // The root is read first.
  app.err.str("");
  // The base snapshot still fails at this point as well, yet only the root's warning appears, so
  // reading stops at the first failure.
  d.WorkspaceRoot = []() -> Result<std::string> { return Fail("no root"); };
  r = RunCreateHooks(app, Context::Background(), d, {}, nullptr, {}, {}, {e},
                     "title");
  ASSERT_TRUE(r);
  EXPECT_EQ(app.err.str(), "warning: local hooks skipped: no root\n");

  d.WorkspaceRoot = []() -> Result<std::string> { return std::string("/w"); };
  // Now both inputs can be read; an empty snapshot is valid and doesn't skip the hooks.
  d.LoadBaseSnapshotForHooks =
      [](const workspace::Config&) -> Result<BaseSnapshot> {
    return BaseSnapshot{};
  };
  r = RunCreateHooks(app, Context::Background(), d, {}, nullptr, {}, {}, {e},
                     "title");
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  // The order is part of the rule: pre-create comes before commit-msg.
  EXPECT_THAT(events, ElementsAre("pre-create", "commit-msg"));
  EXPECT_THAT(paths, ElementsAre("/acme/web/a.txt"));
}

}  // namespace
}  // namespace vn::cmd::changeset
