/*
 * Tests the control client from the choice of folder up to whole exchanges over a socket. The
 * exchanges talk to a FakeDaemon in a temporary run folder, whose handler gets the decoded request
 * and returns the raw reply text, so a test can send unknown keys, errors or text that is not
 * JSON. One test forks a peer under another user and is skipped without root.
 */
#include "cli/mountd/control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/mountd/errors.h"
#include "cli/mountd/fake_daemon_test_util.h"
#include "testing/testutil/testutil.h"

namespace vn::mountd {
namespace {

using testing::FakeDaemon;
using ::testing::HasSubstr;

// Sixteen lower-case hex digits, which pass as an id; the path test shows that upper-case ones do
// not.
const std::string kID = "0123456789abcdef";

std::string RunDir(const testutil::TempDir& tmp) { return tmp / "run"; }

TEST(RuntimeDirTest, Rules) {
  auto none = [](const std::string&) { return std::string(); };
  auto xdg = [](const std::string& k) {
    return k == "XDG_RUNTIME_DIR" ? "/run/user/7" : "";
  };
  // The overrides win over the lookup function, and the slash at the end is cleaned away.
  EXPECT_EQ(
      RuntimeDir("", "/home/u", {{"XDG_RUNTIME_DIR", "/run/user/1000/"}}, none),
      "/run/user/1000");
  EXPECT_EQ(RuntimeDir("", "/home/u", {}, xdg), "/run/user/7");
  // The override only switches off the process's value; the folder itself is still built from the
  // home argument.
  EXPECT_EQ(RuntimeDir("/h", "/home/u", {}, xdg), "/home/u/.vornwell/run")
      << "a home override ignores the process environment";
  // A relative folder would name another socket in every directory.
  auto rel = [](const std::string& k) {
    return k == "XDG_RUNTIME_DIR" ? "run/user/7" : "";
  };
  EXPECT_EQ(RuntimeDir("", "/home/u", {}, rel), "/home/u/.vornwell/run");
  // Two spaces do not start with a slash, so the value is passed over just like a relative folder.
  EXPECT_EQ(RuntimeDir("", "/home/u", {{"XDG_RUNTIME_DIR", "  "}}, none),
            "/home/u/.vornwell/run");
  // 66 characters, and "/.vornwell/run" adds 14. The resulting 80 are over the limit of 72, so the
  // choice falls through to the temporary folder.
  const std::string long_home = "/home/" + std::string(60, 'x');
  const std::string uid = std::to_string(getuid());
  EXPECT_EQ(RuntimeDir("", long_home, {}, none), "/tmp/vornwell-" + uid);
  // The override's name carries 8 hex digits of its SHA-256 ("H").
  EXPECT_EQ(RuntimeDir("H", long_home, {}, none),
            "/tmp/vornwell-" + uid + "-44bd7ae6");
}

TEST(ControlTest, PathsAndFingerprints) {
  EXPECT_EQ(ControlPath("/r", kID), "/r/vn-mount-" + kID + ".sock");
  EXPECT_EQ(ControlPath("/r", "ABCDEF0123456789"), "/r/vn-mount-_invalid.sock");
  struct Case {
    lazyfs::Edit edit;
    std::string want;
  };
  // The deletion carries a hash and a mode to show that neither gets into the result. The other
  // modes each take a different branch: no execute bit, the owner's execute bit alone, and a link
  // whose execute bits must not count.
  const Case cases[] = {
      {{"delete", "/a", "sha256:x", 0100644, ""}, "delete"},
      {{"upsert", "/a", "h", 0100664, ""}, "h:100644"},
      {{"upsert", "/a", "h", 0100700, ""}, "h:100755"},
      {{"upsert", "/a", "h", 0120777, ""}, "h:120000"},
  };
  for (const Case& c : cases) EXPECT_EQ(EditFingerprint(c.edit), c.want);
}

TEST(ControlTest, SortProcessStats) {
  // Pid 9 leads in opens and pid 3 in fetches, while pids 2 and 1 tie at 100 bytes with all else
  // equal. Each sort reorders the same vector, so the indexes in the checks refer to the new
  // order.
  std::vector<ProcessAccessStat> s(4);
  s[0].pid = 9;
  s[0].opens = 5;
  s[1].pid = 3;
  s[1].fetches = 7;
  s[2].pid = 2;
  s[2].fetched_bytes = 100;
  s[3].pid = 1;
  s[3].fetched_bytes = 100;
  SortProcessStats(s, "opens");
  EXPECT_EQ(s[0].pid, 9u);
  SortProcessStats(s, "bytes");
  EXPECT_EQ(s[0].pid, 1u) << "equal counters: lower pid first";
  EXPECT_EQ(s[1].pid, 2u);
  // An empty key ranks by fetches, where pid 3 has the only count.
  SortProcessStats(s, "");
  EXPECT_EQ(s[0].pid, 3u);
}

TEST(ControlTest, RequestWireForm) {
  EXPECT_EQ(
      encoding::MarshalJSON(ControlRequestJSON(ControlRequest{.op = "status"})),
      "{\"op\":\"status\"}");
  // The expected text fixes several rules at once: fields in the order they are written, angle
  // brackets escaped, unset flags and a zero mode left out, and a removed path kept as null.
  ControlRequest r{.op = "rebase", .commit = "c<2>"};
  r.resolutions["/a"] =
      Resolution{.ours = "h:100644", .theirs = true, .content = "hi"};
  r.diff["/gone"] = std::nullopt;
  EXPECT_EQ(encoding::MarshalJSON(ControlRequestJSON(r)),
            "{\"op\":\"rebase\",\"commit\":\"c\\u003c2\\u003e\","
            "\"resolutions\":{\"/a\":{\"ours\":"
            "\"h:100644\",\"theirs\":true,\"content\":\"aGk=\"}},\"diff\":{\"/"
            "gone\":null}}");
}

TEST(ControlTest, CallsTheDaemon) {
  testutil::TempDir tmp;
  FakeDaemon d(RunDir(tmp), kID, [](const ControlRequest& r) -> std::string {
    // The extra key is unknown to the decoder and must not make the call fail.
    if (r.op == "status")
      return R"({"pid": 7, "backend": "fuse", "opens": 3, "extra": 1})";
    if (r.op == "edits") {
      return R"({"pid": 7, "edits": [{"Op":"upsert","Path":"/a","ContentHash":"h","Mode":33188}],
                 "base_files": {"/a": {"path":"/a","content_hash":"h0","mode":33188,"size":2}}})";
    }
    if (r.op == "rebase")
      return R"({"pid": 7, "error": "the workspace changed meanwhile: /a"})";
    return R"({"pid": 7, "error": "boom"})";
  });
  ControlReply reply;
  ASSERT_TRUE(
      CallDaemon(RunDir(tmp), kID, ControlRequest{.op = "status"}, &reply));
  EXPECT_EQ(reply.pid, 7);
  EXPECT_EQ(reply.backend, "fuse");
  EXPECT_EQ(reply.opens, 3);

  ASSERT_TRUE(
      CallDaemon(RunDir(tmp), kID, ControlRequest{.op = "edits"}, &reply));
  ASSERT_EQ(reply.edits.size(), 1u);
  // The mode travels as a decimal number: 33188 is 0100644 in octal.
  EXPECT_EQ(reply.edits[0].mode, 0100644u);
  EXPECT_EQ(reply.base_files.at("/a").size, 2);

  auto changed =
      CallDaemon(RunDir(tmp), kID, ControlRequest{.op = "rebase"}, &reply);
  ASSERT_FALSE(changed);
  EXPECT_THAT(changed.error().Text(), HasSubstr(kWorkspaceChanged));

  // The handler has no branch for this op, so it falls through to the last reply, whose error text
  // must come back unchanged.
  auto boom = CallDaemon(RunDir(tmp), kID, ControlRequest{.op = "top"}, &reply);
  ASSERT_FALSE(boom);
  EXPECT_EQ(boom.error().Text(), "boom");
  EXPECT_EQ(reply.pid, 7) << "the reply comes back with the error";

  auto lines = d.RequestLines();
  // Each of the four calls must have sent exactly one line.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "{\"op\":\"status\"}");
}

TEST(ControlTest, NoDaemon) {
  testutil::TempDir tmp;
  ControlReply reply;
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string want;
  };
  // The cases run in order and build on each other: first there is no folder, then one with no
  // socket in it, then the same folder with a looser mode.
  const Case cases[] = {
      {"missing folder", [] {}, "no such file or directory"},
      {"nothing listening", [&] { ::mkdir(RunDir(tmp).c_str(), 0700); },
       "dial unix"},
      {"unsafe mode", [&] { ::chmod(RunDir(tmp).c_str(), 0755); },
       "has unsafe mode 0755 (want 0700)"},
  };
  for (const Case& c : cases) {
    c.setup();
    auto st =
        CallDaemon(RunDir(tmp), kID, ControlRequest{.op = "status"}, &reply);
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(st.error().Is(kErrNoMountDaemon)) << c.name;
    EXPECT_THAT(st.error().Text(), HasSubstr("no mount daemon answers: "))
        << c.name;
    EXPECT_THAT(st.error().Text(), HasSubstr(c.want)) << c.name;
  }
  // The folder still has mode 0755 here, yet the error is about the id, because CallDaemon checks
  // the id before it looks at the folder.
  auto bad =
      CallDaemon(RunDir(tmp), "nope", ControlRequest{.op = "status"}, &reply);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(kErrInvalidMountID));
}

TEST(ControlTest, TimesOutAndRefusesBadReplies) {
  testutil::TempDir tmp;
  FakeDaemon d(RunDir(tmp), kID, [](const ControlRequest& r) -> std::string {
    if (r.op == "hang") return "hang";
    return "not json";
  });
  // No complete reply comes for this op, so the 50 ms limit ends the call.
  auto slow = CallUnixControl(ControlPath(RunDir(tmp), kID),
                              std::chrono::milliseconds(50),
                              ControlRequest{.op = "hang"});
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().Is(platform::kErrIOTimeout));
  // The daemon was reached before the time ran out, so the error must keep its own kind.
  EXPECT_FALSE(slow.error().Is(kErrNoMountDaemon));
  d.Stop();
  // This text never parses as JSON, so the client reads until the connection closes and only then
  // reports the decoding error.
  FakeDaemon d2(tmp / "run2", kID,
                [](const ControlRequest&) { return std::string("not json"); });
  auto bad =
      CallUnixControl(ControlPath(tmp / "run2", kID), std::chrono::seconds(5),
                      ControlRequest{.op = "status"});
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Text(), HasSubstr("decode control reply"));
}

// A daemon running as another user is refused, and so is a runtime folder
// that another user owns. Needs root to take on another user.
TEST(ControlTest, RefusesAnotherUser) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run a peer as another user";
  testutil::TempDir tmp;
  const std::string run = RunDir(tmp);
  ::mkdir(run.c_str(), 0700);
  // Bound before the fork while still root, because the child's later user could not create a
  // socket in root's 0700 folder.
  auto l = platform::UnixListener::Bind(ControlPath(run, kID));
  ASSERT_TRUE(l);
  // The child sends one byte once it listens, so the parent does not dial too early.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit, so it runs neither the rest of the test nor the parent's
  // cleanup, and each failing step has its own exit code.
  if (pid == 0) {
    // The peer's credentials are those in effect when it starts listening.
    if (setuid(65534) != 0) _exit(2);
    if (!l->Listen()) _exit(3);
    char one = 1;
    if (write(ready[1], &one, 1) != 1) _exit(4);
    auto c = l->Accept();
    _exit(c ? 0 : 5);
  }
  char one;
  ASSERT_EQ(read(ready[0], &one, 1), 1);
  ControlReply reply;
  auto st = CallDaemon(run, kID, ControlRequest{.op = "status"}, &reply);
  // The child may still be waiting in Accept, so it is killed and then collected.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(kErrNoMountDaemon));
  EXPECT_THAT(st.error().Text(),
              HasSubstr("rejected unix socket peer uid 65534 (expected 0)"));

  // The mode stays 0700, so the owner is the only thing left to refuse, and the call fails before
  // it dials.
  ASSERT_EQ(::chown(run.c_str(), 65534, 65534), 0);
  auto owned = CallDaemon(run, kID, ControlRequest{.op = "status"}, &reply);
  ASSERT_FALSE(owned);
  EXPECT_THAT(owned.error().Text(), HasSubstr("is owned by uid 65534"));
}

TEST(ControlTest, MountingIsUnsupported) {
  for (auto fn : {ServeMount, RunSupervisor, RunSupervisorWithTakeover,
                  AttachViaSupervisor, RestartSupervisor}) {
    auto st = fn();
    ASSERT_FALSE(st);
    // Looks at the error's code and not its message, so the wording can change freely.
    auto* d = st.error().As<clibase::Error>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->code, "mount_unsupported");
  }
}

}  // namespace
}  // namespace vn::mountd
