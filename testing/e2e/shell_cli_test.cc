// vn shell on a real terminal (a tmux pane) and on a pipe: the pinned header,
// listings, cd, cat, changes as changesets, completion of remote paths,
// history, Ctrl-C at the prompt and Ctrl-D at the end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;

class ShellCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeServerProcess::Options o;
    o.seed = {{"users", {{{"username", "alice"}, {"token", "vnsess_alice"}}}},
              {"files",
               {{"/alice/docs/readme.md", "read me\n"},
                {"/alice/docs/reference.md", "ref\n"},
                {"/alice/src/main.go", "package main\n"}}}};
    auto s = FakeServerProcess::Start(box_, o);
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    box_.UseServer(*server_);
    box_.WriteFile(box_.home() / ".vornwell/config.json",
                   json{{"server_addr", server_->grpc_address()},
                        {"token", "vnsess_alice"}}
                       .dump());
    socket_ = (box_.root() / "tmux.sock").string();
  }
  void TearDown() override {
    if (started_) Tmux({"kill-server"});
  }

  RunResult Tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-S", socket_, "-f", "/dev/null"});
    return box_.Run("tmux", args);
  }
  // Starts `vn shell` in a pane of its own, 100 columns by 30 lines.
  void StartShell(const std::string& extra = "") {
    // The pane's shell writes vn's exit status where the test reads it.
    status_file_ = (box_.root() / "shell.status").string();
    RunResult r = Tmux({"new-session", "-d", "-x", "100", "-y", "30",
                        VnBinary().string() + " shell" + extra +
                            "; echo $? > " + status_file_});
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    started_ = true;
  }
  std::string Screen() const { return Tmux({"capture-pane", "-p"}).out; }
  // Waits until the screen holds the text (at most 30 s).
  bool WaitFor(const std::string& text) const {
    for (int i = 0; i < 600; ++i) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Waits until the shell stands at a prompt with nothing typed (at most
  // 30 s): its line editor has the terminal again, so a key sent now is read
  // as typed at the prompt, as a person would type it on seeing the prompt.
  bool WaitForPrompt() const {
    for (int i = 0; i < 600; ++i) {
      std::istringstream in(Screen());
      std::string last;
      for (std::string line; std::getline(in, line);) {
        if (line.find_first_not_of(' ') != std::string::npos) last = line;
      }
      while (!last.empty() && last.back() == ' ') last.pop_back();
      if (last.starts_with("vn ") && last.ends_with(">")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void Keys(std::vector<std::string> keys) const {
    keys.insert(keys.begin(), {"send-keys", "-t", "0"});
    Tmux(keys);
  }
  void Type(const std::string& text) const { Keys({"-l", text}); }
  // vn's exit status once it has ended; empty before.
  std::string ExitStatus() const {
    if (!std::filesystem::exists(status_file_)) return "";
    return box_.ReadFile(status_file_);
  }

  Sandbox box_;
  std::unique_ptr<FakeServerProcess> server_;
  std::string socket_;
  std::string status_file_;
  bool started_ = false;
};

TEST_F(ShellCliTest, WorksOnATerminal) {
  StartShell();
  ASSERT_TRUE(WaitFor("vn />")) << Screen();
  EXPECT_THAT(Screen(),
              HasSubstr("Vornwell shell  slice: alice:home  commit: "));
  EXPECT_THAT(Screen(), HasSubstr("mode: mutable"));

  Type("ls");
  Keys({"Enter"});
  ASSERT_TRUE(WaitFor("alice/")) << Screen();
  Type("cd alice/docs");
  Keys({"Enter"});
  ASSERT_TRUE(WaitFor("vn /alice/docs>")) << Screen();

  // Tab completes a remote path as far as it is unique, and lists the rest.
  Type("cat rea");
  Keys({"Tab"});
  ASSERT_TRUE(WaitFor("vn /alice/docs> cat readme.md")) << Screen();
  Keys({"Enter"});
  ASSERT_TRUE(WaitFor("read me")) << Screen();
  Type("cat re");
  Keys({"Tab"});
  ASSERT_TRUE(WaitFor("readme.md  reference.md")) << Screen();
  Keys({"C-u"});

  // Ctrl-C abandons the line being typed, and clears an empty one, as bash
  // does; the shell goes on.
  Type("rm readme.md");
  Keys({"C-c"});
  ASSERT_TRUE(WaitFor("rm readme.md^C\nvn /alice/docs>")) << Screen();
  Keys({"C-c"});
  ASSERT_TRUE(WaitFor("vn /alice/docs> ^C\nvn /alice/docs>")) << Screen();
  EXPECT_EQ(ExitStatus(), "") << Screen();
  Type("pwd");
  Keys({"Enter"});
  ASSERT_TRUE(WaitFor("\n/alice/docs\n")) << Screen();
  EXPECT_EQ(server_->CallCount("ChangesetService/CreateChangeset"), 0u);

  // A change lands as one changeset and the header shows the new commit.
  Type("write notes.txt hello   there");
  Keys({"Enter"});
  ASSERT_TRUE(WaitFor("ok wrote through changeset ")) << Screen();
  Type("cat notes.txt");
  Keys({"Enter"});
  ASSERT_TRUE(WaitFor("hello there")) << Screen();

  // The history: the line before last comes back with the arrow key.
  Keys({"Up", "Up"});
  ASSERT_TRUE(WaitFor("> write notes.txt hello   there")) << Screen();
  Keys({"C-u"});
  Type("cd /bob");
  Keys({"Enter"});
  ASSERT_TRUE(WaitFor("error: path is outside the attached slice: /bob"))
      << Screen();

  // Ctrl-D at an empty prompt ends the shell with success.
  ASSERT_TRUE(WaitForPrompt()) << Screen();
  Keys({"C-d"});
  for (int i = 0; i < 1200 && ExitStatus().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(ExitStatus(), "0\n") << Screen();
}

// Ctrl-C while a Tab completion waits on the server drops the completion
// and the line at once, as it does at the prompt, and the shell goes on.
TEST_F(ShellCliTest, CtrlCCutsACompletionThatWaitsOnTheServer) {
  // The listing the completion asks for waits on the server far longer than
  // the screen is watched for the prompt: the deadline of a read is five
  // minutes here.
  RunResult r =
      Tmux({"new-session", "-d", "-x", "100", "-y", "30",
            "env VN_CALL_TIMEOUT_SCALE=10 " + VnBinary().string() + " shell"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  started_ = true;
  ASSERT_TRUE(WaitFor("vn />")) << Screen();
  ASSERT_TRUE(server_->Control(
      "fault",
      {{"method", "RepositoryService/ListDirectory"}, {"stall", true}}));
  const size_t listed = server_->CallCount("RepositoryService/ListDirectory");
  Type("cat /alice/src/ma");
  Keys({"Tab"});
  for (int i = 0; i < 600 && server_->CallCount(
                                 "RepositoryService/ListDirectory") == listed;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Keys({"C-c"});
  ASSERT_TRUE(WaitFor("vn /> cat /alice/src/ma^C\nvn />")) << Screen();
  EXPECT_THAT(Screen(), Not(HasSubstr("main.go"))) << Screen();
  Type("pwd");
  Keys({"Enter"});
  ASSERT_TRUE(WaitFor("> pwd\n/\n")) << Screen();
}

// Ctrl-C while a command waits on the server stops that command, not the
// shell; after Ctrl-D the caller's prompt follows the shell's last line.
TEST_F(ShellCliTest, CtrlCStopsTheRunningCommand) {
  // The pane runs the caller's own shell, in which vn shell is started.
  RunResult r = Tmux({"new-session", "-d", "-x", "100", "-y", "30",
                      "env PS1='caller$ ' /bin/sh"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  started_ = true;
  ASSERT_TRUE(WaitFor("caller$")) << Screen();
  Type(VnBinary().string() + " shell");
  Keys({"Enter"});
  ASSERT_TRUE(WaitFor("vn />")) << Screen();

  // The read waits a minute on the server, unless it is cancelled.
  ASSERT_TRUE(server_->Control(
      "fault",
      {{"method", "RepositoryService/ReadFile"}, {"delay_ms", 60000}}));
  Type("cat /alice/docs/readme.md");
  Keys({"Enter"});
  for (int i = 0;
       i < 600 && server_->CallCount("RepositoryService/ReadFile") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto start = std::chrono::steady_clock::now();
  Keys({"C-c"});
  ASSERT_TRUE(WaitFor("^C\ninterrupted\nvn />")) << Screen();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  // The shell goes on, with its terminal as it was: keys echo, lines run.
  Type("cat /alice/docs/readme.md");
  Keys({"Enter"});
  ASSERT_TRUE(WaitFor("> cat /alice/docs/readme.md\nread me\n")) << Screen();
  EXPECT_THAT(Screen(), Not(HasSubstr("context canceled")));

  ASSERT_TRUE(WaitForPrompt()) << Screen();
  Keys({"C-d"});
  ASSERT_TRUE(WaitFor("\ncaller$")) << Screen();
  std::vector<std::string> lines;
  std::istringstream in(Screen());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  auto caller = std::find_if(lines.begin(), lines.end(), [](const auto& l) {
    return l.starts_with("caller$");
  });
  ASSERT_NE(caller, lines.end());
  ASSERT_GE(caller - lines.begin(), 5) << Screen();
  EXPECT_EQ(*caller, "caller$") << Screen();
  EXPECT_THAT(caller[-1], testing::StartsWith("vn /> ")) << Screen();
  EXPECT_EQ(caller[-2], "read me") << Screen();
  EXPECT_THAT(lines[0], HasSubstr("Vornwell shell")) << Screen();
  EXPECT_THAT(lines[1], HasSubstr("cwd: /")) << Screen();
  Type("echo status $?");
  Keys({"Enter"});
  EXPECT_TRUE(WaitFor("status 0")) << Screen();
}

// Ctrl-C during a write whose submit the server has taken says what
// happened: the write landed, or it is not known whether it did.
TEST_F(ShellCliTest, CtrlCAfterTheSubmitSaysWhatHappened) {
  StartShell();
  ASSERT_TRUE(WaitFor("vn />")) << Screen();
  auto submitted = [&](size_t n) {
    for (int i = 0; i < 1200; ++i) {
      if (server_->CallCount("ChangesetService/SubmitChangeset") >= n)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  auto landed = [&] {
    for (int i = 0; i < 1200; ++i) {
      auto all = server_->Control("changesets");
      if (all && !(*all)["changesets"].empty() &&
          (*all)["changesets"][0]["status"] == "submitted")
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };

  // The submit lands and its answer never comes.
  ASSERT_TRUE(
      server_->Control("fault", {{"method", "ChangesetService/SubmitChangeset"},
                                 {"stall", true},
                                 {"lose_reply", true}}));
  Type("write /alice/notes.txt landed");
  Keys({"Enter"});
  ASSERT_TRUE(submitted(1) && landed()) << Screen();
  Keys({"C-c"});
  ASSERT_TRUE(WaitFor("ok wrote through changeset ")) << Screen();
  EXPECT_THAT(Screen(), Not(HasSubstr("interrupted")));

  // The server holds the submit without acting on it: whether it lands is
  // not known.
  ASSERT_TRUE(server_->Control(
      "fault",
      {{"method", "ChangesetService/SubmitChangeset"}, {"stall", true}}));
  Type("write /alice/other.txt maybe");
  Keys({"Enter"});
  ASSERT_TRUE(submitted(2)) << Screen();
  Keys({"C-c"});
  ASSERT_TRUE(WaitFor("whether it landed is not known")) << Screen();
  EXPECT_THAT(Screen(),
              HasSubstr("Check with ls /alice/other.txt before running it"));
  Type("cat /alice/notes.txt");
  Keys({"Enter"});
  ASSERT_TRUE(WaitFor("\nlanded\n")) << Screen();
  ASSERT_TRUE(WaitForPrompt()) << Screen();
  Keys({"C-d"});
  for (int i = 0; i < 1200 && ExitStatus().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(ExitStatus(), "0\n") << Screen();
}

TEST_F(ShellCliTest, PlainLoopOnAPipe) {
  RunOptions o;
  o.stdin_data =
      "pwd\nls /alice\ncd /alice/src\ncat main.go\ntouch main.go\nfrob\n"
      "write /alice/new.txt a  b\ncat /alice/new.txt\nexit\nls\n";
  RunResult r = box_.Vn({"shell", "--quiet"}, o);
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.out, HasSubstr("/\ndocs/\nsrc/\npackage main\n"));
  EXPECT_THAT(r.out,
              HasSubstr("/alice/src/main.go already exists; left unchanged\n"));
  EXPECT_THAT(r.out, HasSubstr("ok wrote through changeset "));
  EXPECT_THAT(r.out, HasSubstr("\na b\n"));
  EXPECT_EQ(r.err, "error: unknown command \"frob\"\n");
  EXPECT_EQ(server_->CallCount("ChangesetService/CreateChangeset"), 1u);

  RunResult header = box_.Vn({"shell"}, RunOptions{.stdin_data = "ref\n"});
  EXPECT_THAT(header.out, HasSubstr("server shell: alice:home @ "));
  EXPECT_THAT(header.out, HasSubstr("type help for commands\nvn /> "));

  RunResult json_out = box_.Vn({"shell", "--json"});
  EXPECT_THAT(json_out.err, HasSubstr("vn shell only supports text output"));
  RunResult args = box_.Vn({"shell", "x"});
  EXPECT_THAT(args.err, HasSubstr("vn shell [--slice slice|account:slice] "
                                  "[--commit commit-id]"));

  // --commit makes the shell read-only at that commit.
  auto head = server_->Control("head");
  ASSERT_TRUE(head);
  RunResult ro = box_.Vn(
      {"shell", "--quiet", "--commit", (*head)["commit_id"].get<std::string>()},
      RunOptions{.stdin_data = "ref\nmkdir /alice/x\n"});
  EXPECT_THAT(ro.out, HasSubstr((*head)["commit_id"].get<std::string>()));
  EXPECT_THAT(ro.err,
              HasSubstr("mutations are unavailable in this shell scope"));
}

// The shell's write and mv refuse to replace a folder by a file, or a file
// by a folder, as vn fs does, naming its own rm.
TEST_F(ShellCliTest, AFileNeverReplacesAFolder) {
  RunOptions o;
  o.stdin_data =
      "write /alice/docs oops\nmv /alice/src/main.go /alice/docs\n"
      "mv /alice/docs /alice/src/main.go\n";
  RunResult r = box_.Vn({"shell", "--quiet"}, o);
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  const std::string rm =
      "; to replace the folder, remove it first with rm "
      "/alice/docs.\n";
  EXPECT_EQ(
      r.err,
      "error: /alice/docs is a folder holding 2 files\nhint: To put a "
      "file inside the folder, name it: /alice/docs/<name>" +
          rm +
          "error: /alice/docs is a folder holding 2 files\nhint: To put it "
          "inside the folder, use /alice/docs/main.go" +
          rm +
          "error: /alice/src/main.go is a file\nhint: To keep the file, give "
          "the folder a path that is free, such as /alice/src/docs; to "
          "replace the file, remove it first with rm /alice/src/main.go.\n");
  EXPECT_EQ(server_->CallCount("ChangesetService/CreateChangeset"), 0u);
  EXPECT_EQ(server_->CallCount("BlobService/UploadBlob"), 0u);
}

TEST_F(ShellCliTest, WorkspaceScope) {
  box_.WriteFile(box_.work() / "ws/.vn/slice.json",
                 json{{"account", "alice"},
                      {"slice", "home"},
                      {"included_paths", {"/alice/docs"}}}
                     .dump());
  RunOptions o;
  o.cwd = "ws";
  o.stdin_data = "ls\ncd /\npwd\ncat /alice/src/main.go\n";
  RunResult r = box_.Vn({"shell", "--quiet"}, o);
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.out, HasSubstr("readme.md\nreference.md\n/\n"));
  EXPECT_THAT(r.err, HasSubstr("path is outside the workspace slice: "
                               "/alice/src/main.go"));
}

}  // namespace
}  // namespace vn::e2e
