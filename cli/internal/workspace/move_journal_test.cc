#include "cli/internal/workspace/move_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

#include "cli/internal/workspace/workspace_test_util.h"

namespace vn::workspace {
namespace {

using testutil::Get;
using testutil::Put;
using testutil::TempDir;

// The record an earlier vn wrote of a switch onto a tree that carried edits:
// one file merged, one removed.
constexpr std::string_view kStoredJournal =
    R"({"command":"vn switch","from_changeset_id":"",)"
    R"("to_changeset_id":"cs_2","to_stack_id":"st_1",)"
    R"("carried":{"writes":[{"path":"/acme/app/a.go",)"
    R"("before_present":true,"before_hash":"sha256:aa",)"
    R"("before_mode":33188,"after_present":true,"after_hash":"sha256:bb",)"
    R"("after_mode":33261},{"path":"/acme/app/d.txt",)"
    R"("before_present":true,"before_hash":"sha256:ee",)"
    R"("before_mode":33188,"after_present":false,"after_hash":"",)"
    R"("after_mode":0}],"conflicts":[],"merged":["/acme/app/a.go"],)"
    R"("backup_dir":".vn/backup/switch-1"}})"
    "\n";

// A move journal left by an earlier run reads as that run wrote it, and is
// written back byte for byte, so a rerun by this vn finishes the move.
TEST(MoveJournalFile, ReadsAJournalOfAnEarlierRunAsItWasWritten) {
  TempDir t;
  Put(MoveJournalPath(t.path()), kStoredJournal);
  std::optional<MoveJournal> j = ReadMoveJournal(t.path());
  ASSERT_TRUE(j);
  ASSERT_FALSE(j->damage) << j->damage->Text();
  EXPECT_EQ(j->command, "vn switch");
  EXPECT_EQ(j->to_changeset_id, "cs_2");
  ASSERT_TRUE(j->carried);
  const std::vector<MovedFile> want = {
      {"/acme/app/a.go", true, "sha256:aa", 0100644, true, "sha256:bb",
       0100755},
      {"/acme/app/d.txt", true, "sha256:ee", 0100644, false, "", 0},
  };
  EXPECT_EQ(j->carried->writes, want);
  EXPECT_EQ(j->carried->merged, std::vector<std::string>{"/acme/app/a.go"});

  ASSERT_TRUE(RemoveMoveJournal(t.path()));
  ASSERT_TRUE(WriteMoveJournal(t.path(), *j));
  EXPECT_EQ(Get(MoveJournalPath(t.path())), kStoredJournal);
}

}  // namespace
}  // namespace vn::workspace
