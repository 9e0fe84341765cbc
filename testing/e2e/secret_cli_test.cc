// `vn secret` and `vn slice secret` end to end against the test server:
// values from standard input, listings without values, folders changed,
// env files written privately and read back by a shell, the refusals, and
// the hidden prompt in a real terminal (tmux).
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "testing/e2e/admin_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// alice's checkout of acme/web, with its folder /acme/web on disk.
void MakeCheckout(const Sandbox& box) {
  // Written straight to disk, with no command run: the record makes box.work() the checkout's
  // root, so work()/acme/web stands for the account's folder /acme/web.
  box.WriteFile(box.work() / ".vn/slice.json",
                json({{"account", "acme"},
                      {"slice", "web"},
                      {"included_paths", {"/acme/web"}}})
                    .dump());
  box.WriteFile(box.work() / "acme/web/index.html", "<p>hello</p>\n");
}

// The two secrets made first feed each later fill, and env_file, once written, is reused for the
// refusal to overwrite, the forced rewrite and the comparison with the --slice output. Steps can't
// be reordered without breaking those that follow.
TEST_F(AdminCliTest, SecretsFromStdinListedWithoutValuesAndFilledIntoEnvFiles) {
  MakeCheckout(alice_);
  const fs::path trace = alice_.root() / "trace.jsonl";
  // The folder of the working directory is the default scope, and its first
  // segment the account.
  RunResult db = alice_.Vn({"secret", "create", " DB_URL "},
                           {.stdin_data = "postgres://u:p@db/main\n",
                            .cwd = alice_.work() / "acme/web",
                            .env = {{"VN_TRACE", trace.string()}}});
  ASSERT_TRUE(Succeeded(db)) << Describe(db);
  // The name was passed with a space on each side and comes back trimmed. The id differs from run
  // to run, so it is matched by its shape.
  EXPECT_THAT(db.out, MatchesRegex("created secret DB_URL \\(sec_[0-9a-f]+\\) "
                                   "in acme for /acme/web\n"));
  // The value holds a quote, a dollar sign, a space and a hash, each of which a shell would act on
  // if left unquoted, and ends in CRLF. The shell check below expects it back whole, without the
  // line ending.
  json token = OutputJSON(alice_.Vn({"secret", "create", "TOKEN", "--account",
                                     "acme", "--path", "/acme", "--json"},
                                    {.stdin_data = "it's $x #1\r\n"}));
  EXPECT_EQ(token["paths"], json::array({"/acme"}));
  EXPECT_EQ(token["account"], "acme");

  RunResult listed = alice_.Vn({"secret", "ls", "--account", "acme"});
  ASSERT_TRUE(Succeeded(listed)) << Describe(listed);
  EXPECT_THAT(listed.out, HasSubstr("\tDB_URL\t/acme/web\t"));
  EXPECT_THAT(listed.out, HasSubstr("\tTOKEN\t/acme\t"));
  json as_json =
      OutputJSON(alice_.Vn({"secret", "ls", "--account", "acme", "--json"}));
  ASSERT_EQ(as_json["secrets"].size(), 2u);
  // Both forms of the listing are searched, as a value could slip into one and not the other.
  for (const std::string& text : {listed.out, as_json.dump()}) {
    EXPECT_THAT(text, Not(HasSubstr("postgres://")));
    EXPECT_THAT(text, Not(HasSubstr("it's")));
  }
  std::ifstream trace_in(trace);
  std::string trace_text((std::istreambuf_iterator<char>(trace_in)),
                         std::istreambuf_iterator<char>());
  // Finding the call's name first proves that the trace was written; without it the next check
  // would pass on an empty or absent file.
  EXPECT_THAT(trace_text, HasSubstr("CreateSecret"));
  EXPECT_THAT(trace_text, Not(HasSubstr("postgres://")))
      << "the trace never holds a value";

  // The template sits in the slice's folder; its placeholders are filled with
  // the secrets that apply there.
  alice_.WriteFile(alice_.work() / "acme/web/env.template",
                   "# app settings\nexport DB=\"vornwell-secret:DB_URL\"\n"
                   "TOKEN=vornwell-secret:TOKEN\nPLAIN=1\n");
  // Lies under root(), outside the checkout at work(), so the ignore rules tested further down
  // don't apply to it.
  const fs::path env_file = alice_.root() / "app.env";
  RunResult env = alice_.Vn(
      {"secret", "env", "acme/web/env.template", "-o", env_file.string()},
      {.cwd = alice_.work()});
  ASSERT_TRUE(Succeeded(env)) << Describe(env);
  // The count is of secrets, not lines: DB_URL at /acme/web and TOKEN at /acme, which reaches the
  // folders below it, make 2, while PLAIN=1 is copied as it is. The folder named is the template's
  // own, as no --path is given.
  EXPECT_EQ(env.err, "wrote " + env_file.string() +
                         " (mode 600) with 2 secret(s) at /acme/web\n");
  struct stat st {};
  ASSERT_EQ(::stat(env_file.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions alone to
  // compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A real shell reads the file back, so the quoting is judged by its effect and not by its
  // spelling. The second "bash" becomes $0 and the file's path $1.
  RunResult sourced = alice_.Run(
      "bash", {"-c",
               "set -a; . \"$1\"; printf '%s|%s|%s' \"$DB\" \"$TOKEN\" "
               "\"$PLAIN\"",
               "bash", env_file.string()});
  EXPECT_EQ(sourced.out, "postgres://u:p@db/main|it's $x #1|1");

  RunResult exists = alice_.Vn({"secret", "env", "acme/web/env.template", "-o",
                                env_file.string(), "--json"},
                               {.cwd = alice_.work()});
  EXPECT_EQ(ErrorCode(exists), "output_exists");
  EXPECT_TRUE(Succeeded(alice_.Vn({"secret", "env", "acme/web/env.template",
                                   "-o", env_file.string(), "--force"},
                                  {.cwd = alice_.work()})));
  // Without -o the filled template goes to standard output, and standard error stays empty. The
  // quotes the template had around the DB placeholder are gone: quoting is decided anew for each
  // value.
  RunResult to_pipe =
      alice_.Vn({"secret", "env", "env.template", "--path", "/acme/web"},
                {.cwd = alice_.work() / "acme/web"});
  ASSERT_TRUE(Succeeded(to_pipe)) << Describe(to_pipe);
  EXPECT_THAT(to_pipe.out, HasSubstr("export DB=postgres://u:p@db/main\n"));
  EXPECT_EQ(to_pipe.err, "");

  // An output inside the workspace is written only where the workspace's
  // ignore rules keep it from being uploaded; a relative path follows -C.
  RunResult inside =
      alice_.Vn({"-C", alice_.work().string(), "secret", "env",
                 "acme/web/env.template", "-o", "app.env", "--json"});
  // The hint's "/app.env" shows that the relative output was resolved against the -C directory,
  // which is the workspace's root here.
  EXPECT_EQ(ErrorCode(inside), "output_not_ignored");
  EXPECT_THAT(ErrorJSON(inside)["hint"].get<std::string>(),
              HasSubstr("echo '/app.env' >> "));
  // The rule covers app.env, so the very same command, refused just before, now goes through.
  alice_.WriteFile(alice_.work() / ".gitignore", "*.env\n");
  RunResult ignored = alice_.Vn({"-C", alice_.work().string(), "secret", "env",
                                 "acme/web/env.template", "-o", "app.env"});
  ASSERT_TRUE(Succeeded(ignored)) << Describe(ignored);
  EXPECT_TRUE(fs::exists(alice_.work() / "app.env"));

  // --slice fills the template with what reaches the slice's folders.
  const fs::path by_slice = alice_.root() / "slice.env";
  RunResult sliced = alice_.Vn({"secret", "env", "acme/web/env.template",
                                "--slice", "acme:web", "-o", by_slice.string()},
                               {.cwd = alice_.work()});
  ASSERT_TRUE(Succeeded(sliced)) << Describe(sliced);
  EXPECT_EQ(sliced.err, "wrote " + by_slice.string() +
                            " (mode 600) with 2 secret(s) at acme/web\n");
  // Equal bytes mean that the slice's view also takes in TOKEN, which is set on the parent folder
  // /acme and not on /acme/web itself.
  EXPECT_EQ(alice_.ReadFile(by_slice), alice_.ReadFile(env_file));

  alice_.WriteFile(alice_.root() / "other.template",
                   "X=vornwell-secret:NOPE\n");
  RunResult missing =
      alice_.Vn({"secret", "env", (alice_.root() / "other.template").string(),
                 "--path", "/acme/web", "--json"});
  EXPECT_EQ(ErrorCode(missing), "secret_missing");
  EXPECT_EQ(ErrorJSON(missing)["message"],
            "no secret at /acme/web is named NOPE");
  // The template is the one that just gave alice secret_missing. bob is refused for his role
  // instead, so his answer doesn't tell whether the name exists.
  RunResult bob =
      bob_.Vn({"secret", "env", (alice_.root() / "other.template").string(),
               "--path", "/acme/web", "--json"});
  EXPECT_EQ(ErrorCode(bob), "permission_denied");
  EXPECT_EQ(ErrorJSON(bob)["hint"],
            "Secrets are managed by the account's owners and admins.");
}

// Names needn't be unique in an account: TOKEN is created in two folders, and from then on only an
// id tells the two apart. ONE is then carried through the folder edits, each building on the
// folders the last one left.
TEST_F(AdminCliTest, SecretFoldersChangeAndNamesResolve) {
  for (std::string path : {"/acme/web", "/acme/api"}) {
    ASSERT_TRUE(Succeeded(alice_.Vn(
        {"secret", "create", "TOKEN", "--account", "acme", "--path", path},
        {.stdin_data = "v"})));
  }
  RunResult ambiguous =
      alice_.Vn({"secret", "rm", "TOKEN", "--account", "acme", "--json"});
  EXPECT_EQ(ErrorCode(ambiguous), "ambiguous");
  EXPECT_THAT(ErrorJSON(ambiguous)["message"].get<std::string>(),
              HasSubstr("account acme has 2 secrets named TOKEN (sec_"));
  // Names are matched by case, so "token" finds neither of the two TOKEN secrets and the answer is
  // not_found, not ambiguous.
  RunResult lower =
      alice_.Vn({"secret", "rm", "token", "--account", "acme", "--json"});
  EXPECT_EQ(ErrorCode(lower), "not_found");

  json created = OutputJSON(alice_.Vn({"secret", "create", "ONE", "--account",
                                       "acme", "--path", "/acme/web", "--json"},
                                      {.stdin_data = "1"}));
  const std::string id = created["id"];
  // Starting from /acme/web, the trailing slash of "/acme/api/" is dropped and the repeated
  // /acme/web adds nothing, which leaves two folders with the new one last.
  json added = OutputJSON(
      alice_.Vn({"secret", "update", "ONE", "--account", "acme", "--add-path",
                 "/acme/api/", "--add-path", "/acme/web", "--json"}));
  EXPECT_EQ(added["paths"], json::array({"/acme/web", "/acme/api"}));
  // These are the only two folders ONE has, so removing both is refused as a whole.
  RunResult only =
      alice_.Vn({"secret", "update", id, "--remove-path", "/acme/web",
                 "--remove-path", "/acme/api", "--json"});
  EXPECT_EQ(ErrorJSON(only)["message"], "that would leave ONE with no folders");
  RunResult both = alice_.Vn({"secret", "update", id, "--path", "/acme",
                              "--add-path", "/acme/x", "--json"});
  EXPECT_EQ(ErrorJSON(both)["message"],
            "use --path/--slice, or --add-path/--remove-path, not both");
  RunResult no_value = alice_.Vn({"secret", "update", id, "--value", "--json"});
  EXPECT_EQ(ErrorCode(no_value), "secret_value_required");
  RunResult replaced =
      alice_.Vn({"secret", "update", id, "--value"}, {.stdin_data = "2\n"});
  // Both folders are still listed, which shows that the refused updates above changed nothing and
  // that a new value leaves the folders alone.
  EXPECT_THAT(replaced.out, HasSubstr("updated secret ONE (" + id +
                                      ") in acme for /acme/web,/acme/api\n"));
  RunResult bad_name = alice_.Vn({"secret", "create", "lower", "--account",
                                  "acme", "--path", "/acme", "--json"});
  EXPECT_EQ(ErrorCode(bad_name), "invalid_secret_name");
  // This test never calls MakeCheckout, so there is no checkout folder to serve as the default
  // scope.
  RunResult no_scope = alice_.Vn({"secret", "create", "X", "--json"});
  EXPECT_EQ(ErrorCode(no_scope), "scope_required");
  // Without --account the account is the one of the folder given.
  json inferred = OutputJSON(alice_.Vn(
      {"secret", "create", "INFERRED", "--path", "/acme/api", "--json"},
      {.stdin_data = "v"}));
  EXPECT_EQ(inferred["account"], "acme");
  EXPECT_EQ(OutputJSON(alice_.Vn({"secret", "rm", id, "--json"})),
            json({{"deleted", id}}));
  EXPECT_EQ(ErrorCode(bob_.Vn({"secret", "ls", "--account", "acme", "--json"})),
            "permission_denied");
}

// The slice is accepted as acme/web and as acme:web, and the messages print the second form. Two
// secrets are stored, two attempts are refused, and the listings then have to show just the stored
// pair.
TEST_F(AdminCliTest, SliceSecretsSetListedAndRemoved) {
  RunResult piped =
      alice_.Vn({"slice", "secret", "set", "acme/web", "CI_TOKEN"},
                {.stdin_data = "abc\n"});
  ASSERT_TRUE(Succeeded(piped)) << Describe(piped);
  EXPECT_EQ(piped.out, "set secret CI_TOKEN for slice acme:web\n");
  EXPECT_EQ(piped.err, "");
  RunResult typed =
      alice_.Vn({"slice", "secret", "set", "acme:web", "OTHER", "on-the-line"});
  ASSERT_TRUE(Succeeded(typed)) << Describe(typed);
  EXPECT_THAT(typed.err, HasSubstr("note: a value on the command line is "
                                   "visible to other processes"));
  EXPECT_EQ(LastRequest("SetSliceSecret")["value"], "on-the-line");
  // Unlike "secret create", which trims the name, this command refuses one with a space in front.
  RunResult spaced =
      alice_.Vn({"slice", "secret", "set", "acme/web", " CI_TOKEN", "--json"},
                {.stdin_data = "x"});
  EXPECT_EQ(ErrorCode(spaced), "invalid_secret_name");
  RunResult empty =
      alice_.Vn({"slice", "secret", "set", "acme/web", "EMPTY", "--json"});
  EXPECT_EQ(ErrorCode(empty), "secret_value_required");

  // bob may list the names, though his attempt to remove one below is denied.
  EXPECT_EQ(bob_.Vn({"slice", "secret", "ls", "acme/web"}).out,
            "CI_TOKEN\nOTHER\n");
  json listed =
      OutputJSON(alice_.Vn({"slice", "secret", "ls", "acme/web", "--json"}));
  EXPECT_EQ(listed["names"], json::array({"CI_TOKEN", "OTHER"}));
  EXPECT_EQ(listed["secrets"][0]["paths"], json::array({"/acme/web"}));
  // A slice with no secrets gives a null names entry, not an empty array, and has no "secrets" key
  // at all.
  EXPECT_EQ(
      OutputJSON(alice_.Vn({"slice", "secret", "ls", "acme/api", "--json"})),
      json({{"names", nullptr}}));
  EXPECT_EQ(ErrorCode(bob_.Vn(
                {"slice", "secret", "rm", "acme/web", "OTHER", "--json"})),
            "permission_denied");
  RunResult removed = alice_.Vn({"slice", "secret", "rm", "acme/web", "OTHER"});
  EXPECT_EQ(removed.out, "removed secret OTHER from slice acme:web\n");
  RunResult count = alice_.Vn({"slice", "secret", "set", "acme/web"});
  EXPECT_THAT(count.err, HasSubstr("expected 2 to 3 argument(s), got 1"));
}

// Runs a shell command in a detached tmux session of its own and gives the
// session's socket; the test's environment reaches the command.
class Tmux {
 public:
  // The box is held by reference and must outlive this object, whose destructor still uses it. The
  // socket is named after the session, so several in one test need different names.
  Tmux(const Sandbox& box, const std::string& name)
      : box_(box), sock_(box.root() / (name + ".sock")) {}
  // Ends the server along with whatever still runs in it, such as a trailing sleep, also when a
  // failed ASSERT leaves the test early.
  ~Tmux() { box_.Run("tmux", {"-S", sock_.string(), "kill-server"}); }
  bool Start(const std::string& command) {
    // The empty configuration keeps the user's own tmux settings out. At 160 columns the expected
    // messages fit on one line; a wrapped one would not be found by WaitFor.
    return Succeeded(box_.Run(
        "tmux", {"-S", sock_.string(), "-f", "/dev/null", "new-session", "-d",
                 "-x", "160", "-y", "20", command}));
  }
  std::string Screen() {
    return box_.Run("tmux", {"-S", sock_.string(), "capture-pane", "-p"}).out;
  }
  void Keys(const std::string& text) {
    // With -l the text is typed letter by letter and never taken as a key name; Enter has to be a
    // key, so it is sent by a second call without -l.
    box_.Run("tmux", {"-S", sock_.string(), "send-keys", "-l", text});
    box_.Run("tmux", {"-S", sock_.string(), "send-keys", "Enter"});
  }
  void Key(const std::string& key) {
    box_.Run("tmux", {"-S", sock_.string(), "send-keys", key});
  }
  // Waits up to a minute for the screen to hold text.
  bool WaitFor(const std::string& text) {
    for (int i = 0; i < 600; i++) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  const Sandbox& box_;
  fs::path sock_;
};

TEST_F(AdminCliTest, SecretPromptInATerminalDoesNotEcho) {
  const fs::path done = alice_.root() / "done";
  // The exit code goes to a file because the pane's shell can't hand it to the test. The sleep
  // keeps the session open after the command ends, so that its screen can still be read.
  const std::string cmd = VnBinary().string() +
                          " slice secret set acme/web TYPED_SECRET; echo "
                          "\"exit=$?\" > " +
                          done.string() + "; sleep 30";
  Tmux tmux(alice_, "prompt");
  ASSERT_TRUE(tmux.Start(cmd));
  // Typing has to wait for the prompt: keys sent before echo is turned off would show on the
  // screen and fail the check below.
  ASSERT_TRUE(tmux.WaitFor("Value of TYPED_SECRET (input is hidden):"))
      << tmux.Screen();
  tmux.Keys("typed-in-the-dark");
  for (int i = 0; i < 600 && !fs::exists(done); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(tmux.WaitFor("set secret TYPED_SECRET for slice acme:web"))
      << tmux.Screen();
  EXPECT_EQ(alice_.ReadFile(done), "exit=0\n");
  // Checked only after the closing message has appeared, so the screen is that of a finished run.
  EXPECT_THAT(tmux.Screen(), Not(HasSubstr("typed-in-the-dark")))
      << "the value is never echoed";
  EXPECT_EQ(LastRequest("SetSliceSecret")["value"], "typed-in-the-dark");

  // Ctrl-C at the prompt ends the command with the terminal echoing again,
  // and its message on a line of its own.
  Tmux cancel(alice_, "cancel");
  // stty lists its settings separated by spaces; tr puts each on a line and grep -x keeps just
  // "echo" or "-echo", leaving out longer names such as "echoe". The terminal's state after the
  // command is thus printed as one word.
  ASSERT_TRUE(
      cancel.Start(VnBinary().string() +
                   " secret create CANCELLED --path /acme/web; stty -a "
                   "| tr ' ' '\\n' | grep -x -e echo -e -echo; sleep 30"));
  ASSERT_TRUE(cancel.WaitFor("Value of CANCELLED (input is hidden):"))
      << cancel.Screen();
  cancel.Key("C-c");
  EXPECT_TRUE(cancel.WaitFor("(input is hidden):\ncontext canceled\necho\n"))
      << cancel.Screen();

  // Values never go to a terminal either.
  alice_.WriteFile(alice_.root() / "t.template",
                   "X=vornwell-secret:TYPED_SECRET\n");
  Tmux env(alice_, "env");
  // The template names the secret stored above, so the refusal isn't due to a missing name.
  ASSERT_TRUE(env.Start(VnBinary().string() + " secret env " +
                        (alice_.root() / "t.template").string() +
                        " --path /acme/web; sleep 30"));
  ASSERT_TRUE(env.WaitFor("refusing to print secret values to a terminal"))
      << env.Screen();
}

}  // namespace
}  // namespace vn::e2e
