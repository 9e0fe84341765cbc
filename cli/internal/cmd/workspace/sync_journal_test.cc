/*
 * Checks that a sync journal survives the trip to disk and back, and that a damaged one is refused
 * with a telling error. One test builds a SyncJournal in memory, writes it, decodes the text, then
 * damages fresh copies of that text one field at a time. The other starts from literal text,
 * decodes it, compares the writes entry by entry and writes it out again to compare bytes. The
 * tests share no state, since each makes its own temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "cli/internal/cmd/workspace/sync_internal.h"
#include "testing/testutil/testutil.h"

namespace vn::cmd::workspacecmd {
namespace {

using ::vn::workspace::MovedFile;

TEST(SyncJournalFile, ReadsBackWhatItWroteAndRefusesDamagedFields) {
  testutil::TempDir dir;
  std::filesystem::create_directories(dir / ".vn");
  SyncJournal j;
  j.old_base = "sha256:old";
  j.target = "sha256:new";
  j.edits_known = true;
  v1::FileEdit edit;
  edit.set_op("modify");
  edit.set_path("/a/x.go");
  // Octal for a regular file with rwxr-xr-x; the JSON form is decimal, so this mode appears in the
  // text as 33261.
  edit.set_mode(0100755);
  j.edits.push_back(edit);
  // The modes before and after differ on purpose, so a decoder that swapped the two fields would
  // fail the checks below. No before_hash is given, so it stays empty.
  j.writes.push_back({{.path = "/a/x.go",
                       .before_present = true,
                       .before_mode = 0100644,
                       .after_present = true,
                       .after_hash = "sha256:bb",
                       .after_mode = 0100755},
                      /*remote=*/true,
                      /*blob=*/false,
                      /*size=*/3});
  ASSERT_TRUE(WriteSyncJournal(dir.path(), j));
  const std::string text = testutil::ReadAll(SyncJournalPath(dir.path()));
  auto back = DecodeSyncJournal(text, "journal");
  // ASSERT rather than EXPECT: the lines below dereference the result, which holds no journal when
  // decoding failed. The size checks guard the [0] accesses in the same way.
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_TRUE(back->edits_known);
  ASSERT_EQ(back->edits.size(), 1u);
  EXPECT_EQ(back->edits[0].mode(), 0100755u);
  ASSERT_EQ(back->writes.size(), 1u);
  EXPECT_EQ(back->writes[0].before_mode, 0100644u);
  EXPECT_EQ(back->writes[0].after_mode, 0100755u);
  EXPECT_EQ(back->writes[0].size, 3);

  // A journal whose fields have another type or a number out of range is
  // damaged: an error naming the field, neither a crash nor a wrapped mode.
  struct Case {
    // Text the error must contain: the JSON key for most cases, but the phrase "not an object"
    // where a whole list entry has the wrong type.
    const char* field;
    std::function<void(nlohmann::json&)> damage;
  };
  // Both number cases fall outside an unsigned 32-bit mode: -3261 is below zero, and 4294967296 is
  // 2^32, which would wrap to 0 if it were merely cast. The case with remote set to 1 shows that a
  // number does not pass for a boolean.
  const Case cases[] = {
      {"edits_known",
       [](auto& d) { d["edits_known"] = nlohmann::json::array(); }},
      {"edits", [](auto& d) { d["edits"] = "x"; }},
      {"not an object", [](auto& d) { d["edits"][0] = 5; }},
      {"mode", [](auto& d) { d["edits"][0]["mode"] = ""; }},
      {"after_mode", [](auto& d) { d["writes"][0]["after_mode"] = -3261; }},
      {"before_mode",
       [](auto& d) { d["writes"][0]["before_mode"] = 4294967296LL; }},
      {"size", [](auto& d) { d["writes"][0]["size"] = "3"; }},
      {"remote", [](auto& d) { d["writes"][0]["remote"] = 1; }},
  };
  // A journal nested beyond the JSON depth limit does not decode either.
  EXPECT_FALSE(DecodeSyncJournal(
      "{\"edits\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
      "journal"));
  for (const Case& c : cases) {
    // Parsed anew for each case, so that damage from an earlier case cannot be what makes a later
    // one fail.
    nlohmann::json doc = nlohmann::json::parse(text);
    c.damage(doc);
    auto r = DecodeSyncJournal(doc.dump(), "journal");
    ASSERT_FALSE(r) << c.field;
    EXPECT_NE(r.error().Text().find("journal does not decode"),
              std::string::npos)
        << r.error().Text();
    EXPECT_NE(r.error().Text().find(c.field), std::string::npos)
        << r.error().Text();
  }
}

// A journal as an earlier vn wrote it: a sync cut short between its checkout
// writes, one from the target's listing, one of a tree's blob, one removal.
constexpr std::string_view kStoredJournal =
    R"({"old_base":"sha256:old","target":"sha256:new",)"
    R"("changeset_id":"cs_1","expected_patchset_id":"ps_1",)"
    R"("patchset_due":true,"patchset_kind":"sync","edits_known":true,)"
    R"("edits":[{"op":"modify","path":"/acme/app/a.go",)"
    R"("content_hash":"sha256:bb","mode":33261,"blob_id":""}],)"
    R"("conflicts":[],"writes":[{"path":"/acme/app/a.go",)"
    R"("before_present":true,"before_hash":"sha256:aa",)"
    R"("before_mode":33188,"after_present":true,"after_hash":"sha256:bb",)"
    R"("after_mode":33261,"remote":true,"blob":false,"size":3},)"
    R"({"path":"/acme/app/b.txt","before_present":false,"before_hash":"",)"
    R"("before_mode":0,"after_present":true,"after_hash":"sha256:cc",)"
    R"("after_mode":33188,"remote":false,"blob":true,"size":12},)"
    R"({"path":"/acme/app/c.txt","before_present":true,)"
    R"("before_hash":"sha256:dd","before_mode":33188,)"
    R"("after_present":false,"after_hash":"","after_mode":0,)"
    R"("remote":false,"blob":false,"size":0}],"backup":["a.go"],)"
    R"("no_regenerate":false,"regenerate":[],"regenerated":false,)"
    R"("tree":false,"checkout_written":false,)"
    R"("state":{"current_changeset_id":"","current_patchset_id":"",)"
    R"("base_commit_id":"sha256:old"},"conflict_record_set":false,)"
    R"("conflict_record":{"old_base_commit_id":"",)"
    R"("new_base_commit_id":"","conflicts":[]},"output":{"workspace":"",)"
    R"("previous_base_commit_id":"","new_base_commit_id":"",)"
    R"("status":"synced","updated_path_count":0,"updated_paths":[],)"
    R"("local_path_count":0,"local_paths":[],"merged_path_count":0,)"
    R"("merged_paths":[],"conflict_count":0,"conflict_paths":[],)"
    R"("merge_strategy":""}})"
    "\n";

// A journal left by an earlier run reads as that run wrote it, and is
// written back byte for byte, so a rerun by this vn finishes it.
TEST(SyncJournalFile, ReadsAJournalOfAnEarlierRunAsItWasWritten) {
  auto j = DecodeSyncJournal(kStoredJournal, "journal");
  ASSERT_TRUE(j) << j.error().Text();
  // Keeps the MovedFile part apart from the fields a journal write adds, matching how the loop
  // compares them.
  struct Want {
    MovedFile file;
    bool remote, blob;
    int64_t size;
  };
  // Modes are octal here and decimal in the stored text: 33188 is 0100644 and 33261 is 0100755.
  // The removal of c.txt has an empty hash and mode 0 on its after side, as the creation of b.txt
  // has on its before side.
  const Want want[] = {
      {{"/acme/app/a.go", true, "sha256:aa", 0100644, true, "sha256:bb",
        0100755},
       true,
       false,
       3},
      {{"/acme/app/b.txt", false, "", 0, true, "sha256:cc", 0100644},
       false,
       true,
       12},
      {{"/acme/app/c.txt", true, "sha256:dd", 0100644, false, "", 0},
       false,
       false,
       0},
  };
  ASSERT_EQ(j->writes.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].file.path);
    const SyncJournalWrite& w = j->writes[i];
    // The cast selects the comparison of the MovedFile base alone, so remote, blob and size need
    // their own checks.
    EXPECT_EQ(static_cast<const MovedFile&>(w), want[i].file);
    EXPECT_EQ(w.remote, want[i].remote);
    EXPECT_EQ(w.blob, want[i].blob);
    EXPECT_EQ(w.size, want[i].size);
  }
  EXPECT_EQ(j->target, "sha256:new");
  EXPECT_EQ(j->backup, std::vector<std::string>{"a.go"});

  testutil::TempDir dir;
  std::filesystem::create_directories(dir / ".vn");
  // Writes the decoded journal unchanged, so a dropped field, a reordered key or a lost final
  // newline shows up as a difference in the text.
  ASSERT_TRUE(WriteSyncJournal(dir.path(), *j));
  EXPECT_EQ(testutil::ReadAll(SyncJournalPath(dir.path())), kStoredJournal);
}

}  // namespace
}  // namespace vn::cmd::workspacecmd
