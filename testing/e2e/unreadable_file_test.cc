// A file of the checkout that vn may not read, end to end: the commands that
// need it fail naming it and saying what to do, the others answer, and status
// lists it apart. The read fails for real: the files are made mode 000 and vn
// runs as a user without the privilege to read them anyway (as root, the test
// hands the sandbox to the unprivileged user "nobody" and starts vn through
// setpriv, since root reads any file).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr uid_t kNobody = 65534;

class UnreadableFileTest : public WorkspaceFixture {
 protected:
  // Runs vn in the workspace as a user who cannot read a mode-000 file.
  RunResult Unprivileged(std::vector<std::string> args) const {
    if (geteuid() != 0) return box_.Vn(args, {.cwd = "ws"});
    std::error_code ec;
    EXPECT_EQ(::lchown(box_.root().c_str(), kNobody, kNobody), 0);
    for (const auto& e : fs::recursive_directory_iterator(box_.root(), ec))
      EXPECT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534",
                               "--clear-groups", VnBinary().string()});
    return box_.Run("setpriv", args, {.cwd = "ws"});
  }

  fs::path File(const std::string& name) const {
    return box_.work() / "ws/acme/web" / name;
  }
};

TEST_F(UnreadableFileTest, CommandsThatNeedItNameItAndTheOthersAnswer) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/README.md", "readme\n"},
                                {"/acme/web/notes.txt", "notes\n"}}));
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
  // A tracked file edited and then made unreadable, a new unreadable file,
  // and a readable edit.
  box_.WriteFile(File("notes.txt"), "notes edited\n");
  box_.WriteFile(File("private.key"), "key\n");
  box_.WriteFile(File("README.md"), "readme\nmore\n");
  fs::permissions(File("notes.txt"), fs::perms::none);
  fs::permissions(File("private.key"), fs::perms::none);

  // Status lists both as unreadable and tells the rest; the tracked one is
  // not taken for a deletion.
  RunResult status = Unprivileged({"status"});
  ASSERT_TRUE(Succeeded(status)) << Describe(status);
  EXPECT_THAT(status.out, HasSubstr("unreadable (vn may not read them"));
  EXPECT_THAT(status.out, HasSubstr("\n  /acme/web/notes.txt\n"));
  EXPECT_THAT(status.out, HasSubstr("\n  /acme/web/private.key\n"));
  EXPECT_THAT(status.out, HasSubstr("modified  /acme/web/README.md"));
  EXPECT_THAT(status.out, Not(HasSubstr("deleted")));
  RunResult status_json = Unprivileged({"status", "--json"});
  ASSERT_TRUE(Succeeded(status_json)) << Describe(status_json);
  json st = OutputJSON(status_json);
  EXPECT_EQ(st["unreadable_paths"],
            json({"/acme/web/notes.txt", "/acme/web/private.key"}));
  EXPECT_EQ(st["changed_paths"], json({"/acme/web/README.md"}));

  // The diff of another file answers.
  RunResult other = Unprivileged({"diff", "README.md"});
  ASSERT_TRUE(Succeeded(other)) << Describe(other);
  EXPECT_THAT(other.out, HasSubstr("+more"));

  // What needs the files fails naming them, with what to do.
  const std::string hint =
      "Make them readable (chmod u+r " + File("notes.txt").string() +
      " ...) or move them out of the workspace; vn status lists what it "
      "cannot read.";
  struct Case {
    std::vector<std::string> args;
    std::string message, hint;
  };
  for (const Case& c : std::vector<Case>{
           {{"diff"},
            "cannot read 2 files of the workspace (permission denied): "
            "acme/web/notes.txt, acme/web/private.key",
            hint},
           {{"diff", "notes.txt"},
            "cannot read acme/web/notes.txt: permission denied",
            "Make it readable (chmod u+r " + File("notes.txt").string() +
                ") or move it out of the workspace; vn status lists what it "
                "cannot read."},
           {{"create", "-m", "Everything"},
            "cannot read 2 files of the workspace (permission denied): "
            "acme/web/notes.txt, acme/web/private.key",
            hint},
       }) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, "--json");
    RunResult r = Unprivileged(args);
    EXPECT_EQ(r.exit_code, 1) << Describe(r);
    const json e = ErrorJSON(r);
    EXPECT_EQ(e.value("code", ""), "unreadable_file") << Describe(r);
    EXPECT_EQ(e.value("message", ""), c.message) << Describe(r);
    EXPECT_EQ(e.value("hint", ""), c.hint) << Describe(r);
  }
  RunResult listed = box_.Vn({"cs", "list", "--json"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(listed)) << Describe(listed);
  EXPECT_THAT(listed.out, Not(HasSubstr("Everything")));

  // Readable again, the files show their changes: the scans that could not
  // read them kept nothing of them in the stat cache.
  fs::permissions(File("notes.txt"), fs::perms::owner_read);
  fs::permissions(File("private.key"), fs::perms::owner_read);
  RunResult after = Unprivileged({"status", "--json"});
  ASSERT_TRUE(Succeeded(after)) << Describe(after);
  json now = OutputJSON(after);
  EXPECT_FALSE(now.contains("unreadable_paths")) << after.out;
  EXPECT_EQ(now["changed_paths"],
            json({"/acme/web/README.md", "/acme/web/notes.txt",
                  "/acme/web/private.key"}));
}

// With nothing else changed, quiet status cannot call the workspace clean.
TEST_F(UnreadableFileTest, QuietStatusDoesNotCallItClean) {
  ASSERT_NO_FATAL_FAILURE(Land({{"/acme/web/notes.txt", "notes\n"}}));
  ASSERT_TRUE(Succeeded(box_.Vn({"init", "acme/web", "ws"})));
  box_.WriteFile(File("notes.txt"), "edited\n");
  fs::permissions(File("notes.txt"), fs::perms::none);
  RunResult r = Unprivileged({"status", "--quiet"});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_THAT(r.err,
              HasSubstr("cannot read acme/web/notes.txt: permission denied"))
      << Describe(r);
  RunResult text = Unprivileged({"status"});
  ASSERT_TRUE(Succeeded(text)) << Describe(text);
  EXPECT_THAT(text.out, HasSubstr("status: no other changes\n"));
}

}  // namespace
}  // namespace vn::e2e
