#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "cli/internal/cmd/workspace/sync_internal.h"
#include "testing/testutil/testutil.h"

namespace vn::cmd::workspacecmd {
namespace {

using ::vn::workspace::MovedFile;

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
  struct Want {
    MovedFile file;
    bool remote, blob;
    int64_t size;
  };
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
    EXPECT_EQ(static_cast<const MovedFile&>(w), want[i].file);
    EXPECT_EQ(w.remote, want[i].remote);
    EXPECT_EQ(w.blob, want[i].blob);
    EXPECT_EQ(w.size, want[i].size);
  }
  EXPECT_EQ(j->target, "sha256:new");
  EXPECT_EQ(j->backup, std::vector<std::string>{"a.go"});

  testutil::TempDir dir;
  std::filesystem::create_directories(dir / ".vn");
  ASSERT_TRUE(WriteSyncJournal(dir.path(), *j));
  EXPECT_EQ(testutil::ReadAll(SyncJournalPath(dir.path())), kStoredJournal);
}

}  // namespace
}  // namespace vn::cmd::workspacecmd
