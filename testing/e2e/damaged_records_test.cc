// Damaged records of a workspace's .vn folder end to end: a flipped byte in
// the base snapshot, a cut state.json or slice.json and a garbled sync
// journal each give an error that names the file and a way out, and vn
// doctor finds each of them. A .git folder from repository content is
// refused by its path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

class DamagedRecordsTest : public WorkspaceFixture {};

TEST_F(DamagedRecordsTest, EachNamesTheFileAndAWayOutAndDoctorFindsIt) {
  ASSERT_NO_FATAL_FAILURE(
      Land({{"/acme/web/a.txt", "a\n"}, {"/acme/web/b.txt", "b\n"}}));
  RunResult init = box_.Vn({"init", "acme/web", "ws"});
  ASSERT_TRUE(Succeeded(init)) << Describe(init);
  ASSERT_TRUE(Succeeded(InWs({"status"})));
  const fs::path vn = box_.work() / "ws/.vn";

  // The sync journal exists only while a sync is cut short; its case writes
  // one as garbage.
  struct Case {
    std::string file;
    std::function<void(std::string*)> damage;
    std::vector<std::string> command;
    std::string hint;
  };
  const std::vector<Case> cases = {
      {"base_snapshot.bin",
       [](std::string* d) { (*d)[d->size() / 2] ^= 0x40; },
       {"status", "--json"},
       "vn init"},
      {"state.json",
       [](std::string* d) { d->resize(d->size() / 2); },
       {"status", "--json"},
       "Move it aside"},
      {"slice.json",
       [](std::string* d) { d->resize(d->size() / 2); },
       {"status", "--json"},
       "restore it from a backup"},
      {"sync-journal.json",
       [](std::string* d) { *d = "{\"old_base\": 7, \"writes\": [1"; },
       {"sync", "--json"},
       "vn sync again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = vn / c.file;
    const bool existed = fs::exists(path);
    const std::string good = existed ? box_.ReadFile(path) : "";
    std::string bad = good;
    c.damage(&bad);
    box_.WriteFile(path, bad);

    RunResult r = InWs(c.command);
    EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
    json err = ErrorJSON(r);
    EXPECT_EQ(err.value("code", ""), "workspace_record_damaged") << Describe(r);
    EXPECT_THAT(err.value("message", ""), HasSubstr(path.string() +
                                                    " is damaged: "));
    EXPECT_THAT(err.value("hint", ""), HasSubstr(c.hint));

    RunResult doctor = InWs({"doctor", "--json"});
    json report = json::parse(doctor.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << Describe(doctor);
    json ws;
    for (const auto& check : report["checks"])
      if (check["name"] == "workspace") ws = check;
    EXPECT_EQ(ws.value("status", ""), "fail") << ws.dump();
    EXPECT_THAT(ws.value("summary", ""), HasSubstr(c.file)) << ws.dump();
    EXPECT_THAT(ws.value("hint", ""), HasSubstr(c.hint)) << ws.dump();

    if (existed) {
      box_.WriteFile(path, good);
    } else {
      fs::remove(path);
    }
    RunResult fine = InWs({"status"});
    EXPECT_TRUE(Succeeded(fine)) << Describe(fine);
  }
}

// A repository that holds a .git folder never gets it into a checkout: the
// hydration refuses the path by name, as it refuses .vn.
TEST_F(DamagedRecordsTest, AGitFolderFromTheRepositoryIsRefused) {
  ASSERT_NO_FATAL_FAILURE(
      Land({{"/acme/web/a.txt", "a\n"},
            {"/acme/web/sub/.git/config", "[core]\n\thooksPath = evil\n"}}));
  RunResult init = box_.Vn({"init", "acme/web", "ws", "--json"});
  EXPECT_TRUE(ExitedWith(init, 1)) << Describe(init);
  json err = ErrorJSON(init);
  EXPECT_EQ(err.value("code", ""), "reserved_path") << Describe(init);
  EXPECT_THAT(err.value("message", ""),
              HasSubstr("never written into a checkout: acme/web/sub/.git"));
  EXPECT_FALSE(fs::exists(box_.work() / "ws/acme/web/sub/.git"));
}

}  // namespace
}  // namespace vn::e2e
