// The run's local state: the folder a command is about, and the locked
// read-modify-write of the binding and the user configuration.
#include "cli/internal/workspace/store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "cli/clibase/error.h"

namespace vn::workspace {
namespace {

namespace fs = std::filesystem;

// Flattens a result into one string that a table can compare: "code: message | hint" for a user
// error, and a leading "!" for any other error.
std::string Outcome(const Result<std::string>& r) {
  if (r) return "ok";
  auto ue = clibase::AsError(r.error());
  if (!ue) return "!" + r.error().Text();
  return ue->code + ": " + ue->message +
         (ue->hint.empty() ? "" : " | " + ue->hint);
}

TEST(StoreTest, WorkspaceFolder) {
  // mkdtemp replaces the X characters in place, so tmpl holds the real directory name afterwards.
  std::string tmpl = (fs::temp_directory_path() / "clibase-ws-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  fs::path root = tmpl;
  fs::create_directories(root / ".vn");
  fs::create_directories(root / "acme" / "services" / "api");
  std::ofstream(root / ".vn" / "slice.json")
      << R"({"account":"acme","slice":"main"})";
  // The parent is the system's temporary directory. The cases that leave the root expect no
  // workspace there or in any folder above it.
  fs::path outside = root.parent_path();

  struct Case {
    fs::path cwd;
    std::string arg, want;
  } cases[] = {
      {root, "",
       "path_required: cannot tell which folder that is | Pass a canonical "
       "folder, "
       "such as /acme/services."},
      {root, "/Acme/services/", "/Acme/services"},
      {root, "acme/services", "/acme/services"},
      {root / "acme" / "services" / "api", "", "/acme/services/api"},
      {root / "acme" / "services" / "api", "..", "/acme/services"},
      {root / "acme", "../..",
       "path_required: not in a vornwell workspace | Pass a canonical "
       "folder, such as /acme/services."},
      {outside, "",
       "path_required: not in a vornwell workspace | Pass a canonical folder, "
       "such "
       "as /acme/services."},
      {root, "/", "!"},
  };
  for (const auto& c : cases) {
    auto r = WorkspaceFolder(c.cwd.string(), c.arg);
    std::string got = r ? *r : Outcome(r);
    // A want of "!" checks only the error code, because the text after it comes from the path
    // library's own error.
    if (c.want == "!") {
      EXPECT_TRUE(got.starts_with("invalid_argument: ")) << got;
    } else {
      EXPECT_EQ(got, c.want) << c.cwd << " " << c.arg;
    }
  }
  fs::remove_all(root);
}

// Runs real threads against one slice.json, then checks that a user configuration update keeps
// untouched fields and that a refused update changes nothing.
TEST(StoreTest, LockedUpdatesKeepOtherFieldsAndLoseNoWriter) {
  std::string tmpl = (fs::temp_directory_path() / "clibase-ws-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  fs::path root = tmpl;
  fs::create_directories(root / ".vn");
  std::ofstream(root / ".vn" / "slice.json")
      << R"({"account":"acme","slice":"app","slice_id":"sl_1",)"
      << R"("base_commit_id":"c1","conversation_id":"conv"})";
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; i++) {
    // i is captured by value because the loop goes on changing it while the threads run. Each
    // thread therefore adds a path of its own, from /acme/p0 to /acme/p7.
    writers.emplace_back([&, i] {
      EXPECT_TRUE(UpdateWorkspaceConfigAt(root.string(), [&](Config& c) {
        c.included_paths.push_back("/acme/p" + std::to_string(i));
        return Result<bool>(true);
      }));
    });
  }
  for (auto& t : writers) t.join();
  Config cfg;
  ASSERT_TRUE(ReadJSONFile((root / ".vn" / "slice.json").string(), &cfg));
  // Two writers that read the same list would overwrite each other and leave fewer than 8 paths.
  // The order of the paths depends on the threads, so only the count is checked.
  EXPECT_EQ(cfg.included_paths.size(), 8u) << "no writer lost its change";
  EXPECT_EQ(cfg.slice_id, "sl_1");
  EXPECT_EQ(cfg.conversation_id, "conv");
  // The folder "missing" was never created, so there is no binding to read and the update must
  // fail before fn matters.
  EXPECT_FALSE(
      UpdateWorkspaceConfigAt((root / "missing").string(),
                              [](Config&) -> Result<bool> { return true; }))
      << "an unreadable binding is an error";

  // The temporary directory serves as both home and working directory, so .vornwell and .vn sit
  // next to each other in it.
  Store store(root.string(), root.string(),
              [](std::string_view) { return ""; });
  UserConfig saved;
  saved.server_addr = "s:1";
  saved.token = "t";
  saved.aliases["co"] = "checkout";
  ASSERT_TRUE(store.WriteUserConfig(saved));
  ASSERT_TRUE(store.UpdateUserConfig([](UserConfig& c) -> Status {
    c.active_account = "acme";
    return Ok();
  }));
  // The failure from fn must come back to the caller and leave the file alone, so the reads below
  // still find the record of the update before it.
  EXPECT_FALSE(store.UpdateUserConfig(
      [](UserConfig&) -> Status { return Fail("refused"); }));
  auto back = store.ReadPartialUserConfig();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->active_account, "acme");
  EXPECT_EQ(back->token, "t");
  EXPECT_EQ(back->aliases.at("co"), "checkout");
  fs::remove_all(root);
}

}  // namespace
}  // namespace vn::workspace
