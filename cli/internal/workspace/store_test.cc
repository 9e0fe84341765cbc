// The run's local state: the folder a command is about.
#include "cli/internal/workspace/store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "cli/clibase/error.h"

namespace vn::workspace {
namespace {

namespace fs = std::filesystem;

std::string Outcome(const Result<std::string>& r) {
  if (r) return "ok";
  auto ue = clibase::AsError(r.error());
  if (!ue) return "!" + r.error().Text();
  return ue->code + ": " + ue->message +
         (ue->hint.empty() ? "" : " | " + ue->hint);
}

TEST(StoreTest, WorkspaceFolder) {
  std::string tmpl = (fs::temp_directory_path() / "clibase-ws-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  fs::path root = tmpl;
  fs::create_directories(root / ".vn");
  fs::create_directories(root / "acme" / "services" / "api");
  std::ofstream(root / ".vn" / "slice.json")
      << R"({"account":"acme","slice":"main"})";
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
    if (c.want == "!") {
      EXPECT_TRUE(got.starts_with("invalid_argument: ")) << got;
    } else {
      EXPECT_EQ(got, c.want) << c.cwd << " " << c.arg;
    }
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace vn::workspace
