#include "cli/internal/workspace/journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "cli/clibase/error.h"
#include "cli/internal/workspace/base_snapshot.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/workspace/workspace_test_util.h"

namespace vn::workspace {
namespace {

using ::testing::HasSubstr;
using testutil::Get;
using testutil::Put;
using testutil::TempDir;
using K = FieldKind;

constexpr RecordField kItemFields[] = {{"path"}, {"size", K::kCount, true, 9}};
constexpr RecordField kShape[] = {
    {"id"},
    {"done", K::kBool},
    {"names", K::kStrings},
    {"items", K::kObjects, true, 0, kItemFields},
    {"note", K::kString, false},
};

// A record of another shape is no record of the journal: a key missing, a
// value of another kind anywhere in it, a count out of its range, another
// kind of value at the top. Keys the shape does not name, and an optional
// key left out, are no fault.
TEST(RecordShape, NamesTheFirstKeyThatDiffers) {
  struct Case {
    std::string json;
    std::string fault;  // empty: the shape holds
  };
  const std::vector<Case> cases = {
      {R"({"id":"a","done":true,"names":[],"items":[]})", ""},
      {R"({"id":"a","done":false,"names":["x"],"items":[{"path":"p","size":9}],
          "note":"n","later":[1]})",
       ""},
      {"{}", "field \"id\": missing"},
      {R"({"x":[1,2]})", "field \"id\": missing"},
      {"[1,2]", "not an object"},
      {"null", "not an object"},
      {R"({"id":7,"done":true,"names":[],"items":[]})",
       "field \"id\": want a string"},
      {R"({"id":"a","done":"yes","names":[],"items":[]})",
       "field \"done\": want true or false"},
      {R"({"id":"a","done":true,"names":["x",1],"items":[]})",
       "field \"names\": want a list of strings"},
      {R"({"id":"a","done":true,"names":[],"items":[{"path":"p","size":10}]})",
       "field \"items\"[0].\"size\": want a whole number of 0 or more"},
      {R"({"id":"a","done":true,"names":[],"items":[{"path":"p","size":-1}]})",
       "field \"items\"[0].\"size\": want a whole number of 0 or more"},
      {R"({"id":"a","done":true,"names":[],"items":[{"size":1}]})",
       "field \"items\"[0].\"path\": missing"},
      {R"({"id":"a","done":true,"names":[],"items":[3]})",
       "field \"items\"[0]: not an object"},
      {R"({"id":"a","done":true,"names":[],"items":[],"note":null})",
       "field \"note\": want a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Status st = CheckRecordShape(nlohmann::json::parse(c.json), kShape);
    if (c.fault.empty()) {
      EXPECT_TRUE(st) << st.error().Text();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().Text(), c.fault);
    }
  }
}

// A record file is read back as written; none there is none; one cut,
// garbled or of another shape is the one damaged-record error, naming the
// file and the way out that fits it, and is left as it was.
TEST(RecordFile, ReadsWhatWasWrittenAndTellsADamagedOne) {
  TempDir t;
  const std::string path = t / ".vn/create-journal.json";
  auto none = ReadRecordFile(path, kShape);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  encoding::Json record = encoding::Json::object();
  record["id"] = "a";
  record["done"] = true;
  record["names"] = encoding::Json::array();
  record["items"] = encoding::Json::array();
  ASSERT_TRUE(WriteRecordFile(path, record, 0600));
  struct stat sb;
  ASSERT_EQ(::stat(path.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 07777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t / ".vn"),
                          std::filesystem::directory_iterator{}),
            1)
      << "a temporary file was left";
  auto back = ReadRecordFile(path, kShape);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((**back)["id"], "a");

  for (std::string bad : {std::string(R"({"id":"a","do)"), std::string("{}"),
                          std::string(R"({"x":[1,2]})")}) {
    SCOPED_TRACE(bad);
    Put(path, bad);
    auto damaged = ReadRecordFile(path, kShape);
    ASSERT_FALSE(damaged);
    ASSERT_NE(damaged.error().As<DamagedRecordError>(), nullptr);
    auto user = clibase::AsError(damaged.error());
    ASSERT_TRUE(user);
    EXPECT_EQ(user->code, "workspace_record_damaged");
    EXPECT_THAT(user->message, HasSubstr(path + " is damaged: "));
    EXPECT_EQ(user->hint, std::string(kCreateJournal.way_out) +
                              " vn doctor checks every record.");
    EXPECT_EQ(Get(path), bad);
  }

  ASSERT_TRUE(RemoveRecordFile(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(RemoveRecordFile(path)) << "none there is no failure";
}

// The stored state, binding and conflict records are checked for their
// shape on every read: one that names none of its keys is damaged rather
// than read as an empty record. A record of some of its keys is read as
// before.
TEST(StoredRecords, OfAnotherShapeAreDamaged) {
  TempDir t;
  struct Case {
    std::string file;
    std::string json;
    bool damaged;
  };
  const std::vector<Case> cases = {
      {"state.json", "{}", true},
      {"state.json", R"({"x":[1,2]})", true},
      {"state.json", "null", true},
      {"state.json", R"({"base_commit_id":"c1"})", false},
      {"slice.json", "{}", true},
      {"slice.json", R"({"x":[1,2]})", true},
      {"slice.json", R"({"account":"acme","slice":"web"})", false},
      {"conflicts.json", R"({"x":[1,2]})", true},
      {"conflicts.json", R"({"conflicts":[]})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.json);
    const std::string path = t / (".vn/" + c.file);
    Put(path, c.json);
    Status st;
    if (c.file == "state.json") {
      State s;
      st = ReadJSONFile(path, &s);
    } else if (c.file == "slice.json") {
      Config s;
      st = ReadJSONFile(path, &s);
    } else {
      ConflictState s;
      st = ReadJSONFile(path, &s);
    }
    EXPECT_EQ(!st, c.damaged);
    if (!st) {
      auto user = clibase::AsError(st.error());
      ASSERT_TRUE(user);
      EXPECT_EQ(user->code, "workspace_record_damaged");
      EXPECT_THAT(user->message, HasSubstr(path + " is damaged"));
    }
  }
}

// vn doctor's check of the records reads every journal: a damaged one is
// named, whichever it is.
TEST(WorkspaceJournals, EachDamagedOneIsFound) {
  for (const Journal* j : WorkspaceJournals()) {
    SCOPED_TRACE(j->file);
    TempDir t;
    EXPECT_TRUE(DamagedWorkspaceRecords(t.path()).empty());
    Put(JournalPath(t.path(), *j), R"({"x":[1,2]})");
    const std::vector<Error> found = DamagedWorkspaceRecords(t.path());
    ASSERT_EQ(found.size(), 1u);
    const auto* damaged = found[0].As<DamagedRecordError>();
    ASSERT_NE(damaged, nullptr);
    EXPECT_EQ(damaged->path, JournalPath(t.path(), *j));
    EXPECT_EQ(DamagedRecordWayOut(j->file), j->way_out);
  }
}

// vn doctor's check of the records reads the record of the paths the
// checkout leaves out too: damaged, those paths would read as deleted.
TEST(WorkspaceRecords, ADamagedRecordOfLeftOutPathsIsNamed) {
  TempDir t;
  const std::string path = t / ".vn/refused-paths.json";
  Put(path, R"({"paths":[{"path":"/a/.git/x","code":"reserved_path"}]})");
  Status fine = CheckWorkspaceRecords(t.path());
  EXPECT_TRUE(fine) << fine.error().Text();
  for (const char* bad :
       {R"({"x":[1,2]})", R"({"paths":[{"code":"x"}]})", R"({"paths":[)"}) {
    SCOPED_TRACE(bad);
    Put(path, bad);
    Status st = CheckWorkspaceRecords(t.path());
    ASSERT_FALSE(st);
    const auto* damaged = st.error().As<DamagedRecordError>();
    ASSERT_NE(damaged, nullptr) << st.error().Text();
    EXPECT_EQ(damaged->path, path);
  }
}

}  // namespace
}  // namespace vn::workspace
