// The one check of the texts a command sends, over the whole command tree:
// every argument and text flag that is not a local input is refused when it
// is not UTF-8, before the command dials the server.
#include "cli/text_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>

#include "cli/clibase/args.h"
#include "cli/clibase/error.h"
#include "cli/runner.h"
#include "core/strings/strings.h"

namespace vn::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBad = "caf\xe9";

struct Folder {
  fs::path path;
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "vn-text-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~Folder() { fs::remove_all(path); }
};

void Collect(command::Command& c, std::vector<command::Command*>* out) {
  if (c.Runnable()) out->push_back(&c);
  for (command::Command* sub : c.Commands()) Collect(*sub, out);
}

class TextInputTest : public ::testing::Test {
 protected:
  // Runs vn with args in a fresh home; the error code it fails with, and
  // whether it dialled the server.
  std::pair<std::string, bool> Run(std::vector<std::string> args) {
    Runner r;
    std::ostringstream out, err;
    std::istringstream in;
    r.Stdout = &out;
    r.Stderr = &err;
    r.Stdin = &in;
    r.Dir = work_.path.string();
    r.Env = {{"HOME", home_.path.string()}, {"VN_NO_UPDATE_CHECK", "1"}};
    bool dialled = false;
    r.Dial = [&](const Context&,
                 std::string_view) -> Result<std::shared_ptr<rpc::Channel>> {
      dialled = true;
      return Fail("no server in this test");
    };
    Status s = r.Run(Context::Background(), std::move(args));
    if (s) return {"", dialled};
    auto ue = clibase::AsError(s.error());
    return {ue ? ue->code : s.error().Text(), dialled};
  }

  // The whole command tree, with every runnable command of it.
  void BuildTree() {
    Runner r;
    r.Env = {{"HOME", home_.path.string()}};
    root_ = NewRootCommand(std::make_shared<RunState>(r.MakeInvocation()));
    commands_.clear();
    Collect(*root_, &commands_);
  }

  Folder home_, work_;
  std::unique_ptr<command::Command> root_;
  std::vector<command::Command*> commands_;
};

bool TextFlag(const command::Flag& f) {
  const std::string type = f.Value->Type();
  return type == "string" || type == "stringArray" || type == "stringSlice";
}

// Every command of the tree, with one argument or one text flag at a time
// not UTF-8.
TEST_F(TextInputTest, EveryTextSentIsCheckedBeforeTheServerIsDialled) {
  BuildTree();
  ASSERT_FALSE(commands_.empty());
  for (command::Command* c : commands_) {
    // The root only prints its help; its flags are the run's own.
    if (c == root_.get()) continue;
    const std::string path = c->CommandPath();
    const auto local = LocalInputsOf(path);
    if (local.contains("*")) continue;
    std::vector<std::string> words = strings::Split(path, ' ');
    words.erase(words.begin());
    const std::vector<std::string> names = clibase::ArgumentNames(c->Use);
    std::vector<std::string> plain = words;
    for (size_t i = 0; i < names.size(); ++i) plain.push_back("ok");
    for (size_t i = 0; i < names.size(); ++i) {
      if (local.contains(names[i])) continue;
      SCOPED_TRACE(path + " " + names[i]);
      std::vector<std::string> args = plain;
      args[words.size() + i] = std::string(kBad);
      auto [code, dialled] = Run(args);
      EXPECT_FALSE(dialled);
      EXPECT_EQ(code, "invalid_utf8");
    }
    for (const command::Flag* f : c->LocalFlags()) {
      if (!TextFlag(*f) || local.contains(f->Name)) continue;
      SCOPED_TRACE(path + " --" + f->Name);
      std::vector<std::string> args = plain;
      args.push_back("--" + f->Name + "=" + std::string(kBad));
      auto [code, dialled] = Run(args);
      EXPECT_FALSE(dialled);
      EXPECT_EQ(code, "invalid_utf8");
    }
  }
}

// Each row of the table names commands of the tree and inputs they have, so
// that a renamed command or flag cannot leave a local input checked, or a
// stale row leave a sent one unchecked.
TEST_F(TextInputTest, TheTableNamesRealCommandsAndInputs) {
  BuildTree();
  for (const LocalInput& row : LocalInputTable()) {
    SCOPED_TRACE(row.command);
    std::set<std::string> inputs;
    bool found = false;
    for (command::Command* c : commands_) {
      const std::string path = c->CommandPath();
      if (path != row.command &&
          !path.starts_with(std::string(row.command) + " "))
        continue;
      found = true;
      for (const std::string& n : clibase::ArgumentNames(c->Use))
        inputs.insert(n);
      for (const command::Flag* f : c->LocalFlags()) inputs.insert(f->Name);
    }
    EXPECT_TRUE(found);
    for (const std::string& name : strings::Split(row.names, ' ')) {
      if (name != "*") {
        EXPECT_TRUE(inputs.contains(name)) << name;
      }
    }
  }
}

}  // namespace
}  // namespace vn::cli
