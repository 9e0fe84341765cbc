// Package tests of the runner's pure rules: address policy, error
// translation, retry, flag hints, -C handling and local state files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/address.h"
#include "cli/clibase/error.h"
#include "cli/errors.h"
#include "cli/help.h"
#include "cli/interceptors.h"
#include "cli/runner.h"
#include "cli/scoped_env_test_util.h"
#include "platform/dynlib.h"
#include "platform/fs.h"
#include "platform/net.h"
#include "proto/core/v1/common.pb.h"
#include "rpc/status.h"

namespace vn::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp fills in the X characters in place, so it needs a writable buffer rather than a
    // literal; path takes its own copy before tmpl goes away.
    std::string tmpl = (fs::temp_directory_path() / "vn-cli-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(DialTargetTest, ChoosesTargetAndTransport) {
  // With both variables cleared, the table below depends on address and flag alone, whatever the
  // shell running the tests has set.
  ScopedEnv tls("VN_TLS", nullptr), insecure("VN_INSECURE", nullptr);
  struct Case {
    std::string addr;
    bool insecure;
    std::string target;
    bool tls;
  };
  const Case cases[] = {
      {"127.0.0.1:50051", false, "127.0.0.1:50051", false},
      {"localhost:443", false, "localhost:443", true},
      {"grpc://api.example.com:8080/", false, "api.example.com:8080", false},
      {"api.example.com:9000", false, "api.example.com:9000", true},
      {"api.example.com:443", true, "api.example.com:443", false},
      {"  grpcs://api.example.com:8443/ ", false, "api.example.com:8443", true},
      {"GRPC://api.example.com:8080", false, "GRPC://api.example.com:8080",
       true},
      {"api.example.com:9000//", false, "api.example.com:9000/", true},
      {"[::1]:50051", false, "[::1]:50051", false},
      {"LOCALHOST:8080", false, "LOCALHOST:8080", false},
      {"localhost.:8080", false, "localhost.:8080", true},
      {"", false, "", false},
  };
  for (const Case& c : cases) {
    clibase::DialTarget p =
        clibase::ParseDialTarget(c.addr, c.insecure, ProcessEnv);
    EXPECT_EQ(p.target, c.target) << c.addr;
    EXPECT_EQ(p.use_tls, c.tls) << c.addr;
  }
  {
    // VN_TLS outranks the scheme in both directions: here it turns TLS on for a grpc address, and
    // in the next block "0" turns it off for a grpcs one.
    ScopedEnv on("VN_TLS", "true");
    EXPECT_TRUE(
        clibase::ParseDialTarget("grpc://h.example:80", false, ProcessEnv)
            .use_tls);
  }
  {
    ScopedEnv off("VN_TLS", "0");
    EXPECT_FALSE(
        clibase::ParseDialTarget("grpcs://h.example:443", false, ProcessEnv)
            .use_tls);
  }
  {
    ScopedEnv yes("VN_TLS", "yes");
    EXPECT_TRUE(
        clibase::ParseDialTarget("grpcs://h.example:443", false, ProcessEnv)
            .use_tls);
  }
  {
    // Case does not matter for "TRUE", but "yes" is no accepted way to ask for plaintext. The
    // second guard sets the same variable while the first is still in scope, so the later value is
    // the one read.
    ScopedEnv upper("VN_INSECURE", "TRUE");
    EXPECT_TRUE(clibase::InsecureTransportRequested(false, ProcessEnv));
    ScopedEnv yes("VN_INSECURE", "yes");
    EXPECT_FALSE(clibase::InsecureTransportRequested(false, ProcessEnv));
  }
}

TEST(DialTargetTest, LoopbackHosts) {
  for (std::string_view h : {"127.0.0.1", "127.9.9.9", "::1", "[::1]",
                             "::ffff:127.0.0.1", "LocalHost", "fe80::1%lo"}) {
    EXPECT_EQ(platform::IsLoopbackHost(h), h != "fe80::1%lo") << h;
  }
  EXPECT_FALSE(platform::IsLoopbackHost(""));
  EXPECT_FALSE(platform::IsLoopbackHost("example.com"));
  EXPECT_EQ(clibase::DialHostOf(" [::1]:5 "), "::1");
  EXPECT_EQ(clibase::DialHostOf("host.example"), "host.example");
  // NonLoopbackTLS needs both halves: a blank address has no TLS, and localhost:443 uses TLS but
  // stays on this machine.
  EXPECT_FALSE(
      clibase::ParseDialTarget("  ", false, ProcessEnv).NonLoopbackTLS());
  EXPECT_TRUE(clibase::ParseDialTarget("api.example.com:443", false, ProcessEnv)
                  .NonLoopbackTLS());
  EXPECT_FALSE(clibase::ParseDialTarget("localhost:443", false, ProcessEnv)
                   .NonLoopbackTLS());
}

// A self-signed certificate and its key, made by openssl, an independent
// peer.
void MakeCertificate(const fs::path& key, const fs::path& cert) {
  // -nodes leaves the key unencrypted, so openssl does not stop to ask for a passphrase; -subj
  // likewise replaces its questions about the name.
  std::string cmd =
      "openssl req -x509 -newkey ec -pkeyopt "
      "ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=t "
      "-keyout " +
      key.string() + " -out " + cert.string() + " 2>/dev/null";
  // A fatal assertion in a helper returns from the helper alone. Callers therefore wrap the call
  // in ASSERT_NO_FATAL_FAILURE, or they would go on without a certificate.
  ASSERT_EQ(system(cmd.c_str()), 0);
}

TEST(RootPoolTest, ReadsFilesAndCertificateFolders) {
  TempDir dir;
  fs::path key = dir.path / "k.pem", cert = dir.path / "ca.pem";
  ASSERT_NO_FATAL_FAILURE(MakeCertificate(key, cert));
  fs::create_directory(dir.path / "certs");
  fs::create_directory(dir.path / "certs" / "sub");
  // The upper-case extension checks that ".pem" is matched without regard to case.
  fs::copy(cert, dir.path / "certs" / "A.PEM");
  fs::copy(cert, dir.path / "certs" / "b.pem.txt");
  fs::copy(cert, dir.path / "certs" / "sub" / "c.pem");
  auto env = [&](std::map<std::string, std::string> m) {
    // The map is captured by value because env's parameter is gone by the time the returned reader
    // is called. A name not in the map reads as an empty string, the same as an unset variable.
    return [m](std::string_view k) {
      auto it = m.find(std::string(k));
      return it == m.end() ? std::string() : it->second;
    };
  };
  auto pool = LoadRootCertPoolFromEnv(env(
      {{"SSL_CERT_FILE", cert.string()}, {"CURL_CA_BUNDLE", cert.string()}}));
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->count, 1);  // the same path named twice is read once
  pool = LoadRootCertPoolFromEnv(
      env({{"SSL_CERT_DIR", (dir.path / "certs").string()}}));
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->count, 1);  // only A.PEM: no other extension, no subfolder
  // A named file that cannot be read gives no pool at all, rather than an empty one.
  EXPECT_FALSE(LoadRootCertPoolFromEnv(
      env({{"SSL_CERT_FILE", (dir.path / "missing.pem").string()}})));
  // The key file exists and is PEM text, but holds no certificate, so it too gives no pool.
  EXPECT_FALSE(LoadRootCertPoolFromEnv(env({{"SSL_CERT_FILE", key.string()}})));
}

TEST(RootPoolTest, EachRunTrustsTheRootsOfItsOwnEnvironment) {
  TempDir dir;
  fs::path key = dir.path / "k.pem", cert = dir.path / "ca.pem";
  ASSERT_NO_FATAL_FAILURE(MakeCertificate(key, cert));
  // The process names a certificate; the runs' own variables decide.
  ScopedEnv process("SSL_CERT_FILE", cert.c_str());
  // HOME points into the temporary folder, which keeps the runs away from the real home. The
  // certificate variables are listed as empty, so the named run below differs from this one in a
  // single variable.
  std::map<std::string, std::string> none = {
      {"HOME", dir.path.string()},
      {"SSL_CERT_FILE", ""},
      {"GRPC_DEFAULT_SSL_ROOTS_FILE_PATH", ""},
      {"CURL_CA_BUNDLE", ""},
      {"SSL_CERT_DIR", ""}};
  // A new Runner is made for each call, so whatever carries over from one run to the next can only
  // be state of the process, which is what HTTPSExtraRoots reports.
  auto run = [&](const std::map<std::string, std::string>& env) {
    Runner r;
    std::ostringstream out, err;
    r.Stdout = &out;
    r.Stderr = &err;
    r.Env = env;
    EXPECT_TRUE(r.Run(Context::Background(), {"version"})) << err.str();
  };
  run(none);
  EXPECT_EQ(platform::HTTPSExtraRoots(), "");
  std::map<std::string, std::string> named = none;
  named["CURL_CA_BUNDLE"] = cert.string();
  run(named);
  EXPECT_THAT(platform::HTTPSExtraRoots(),
              HasSubstr("-----BEGIN CERTIFICATE-----"));
  // Running without roots a second time shows that the certificate of the run before does not
  // linger in the process.
  run(none);
  EXPECT_EQ(platform::HTTPSExtraRoots(), "");
}

// The command words and flags of a command and everything below it.
std::vector<std::string> Shape(const command::Command& c,
                               const std::string& at = "") {
  // Entries are listed parent first, with the path in front: a flag limit of cs list appears as "
  // cs list --limit", leading space included. Order is part of the result, so two trees that
  // differ only in the order of their flags or commands compare as different.
  std::vector<std::string> out;
  const std::string here = at + " " + c.Name();
  out.push_back(here);
  for (const command::Flag* f : c.LocalFlags()) {
    out.push_back(here + " --" + f->Name);
  }
  for (const command::Command* sub : c.Commands()) {
    auto below = Shape(*sub, here);
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

// The tree builds its families when first needed. The root's help, which
// builds none of them, is the whole tree's byte for byte (the summaries and
// hidden commands of the listing agree with the families), and a command
// found in a fresh tree has the subcommands and flags it has in the whole
// one (completion, built the same way, included).
TEST(RootTreeTest, FamiliesBuiltOnDemandMatchTheWholeTree) {
  TempDir dir;
  Runner r;
  r.Env = {{"HOME", dir.path.string()}};
  auto run = std::make_shared<RunState>(r.MakeInvocation());
  auto help_of = [](command::Command& root) {
    std::ostringstream out;
    root.SetOut(&out);
    EXPECT_TRUE(root.Execute({"--help"}));
    return out.str();
  };
  auto whole = NewRootCommand(run);
  // Asking for Commands() makes this tree build its families, so it has to come before the help
  // comparison, which would otherwise compare two unbuilt trees. The minimum count also keeps the
  // loop below from passing on an almost empty list.
  ASSERT_GT(whole->Commands().size(), 30u);
  auto fresh = NewRootCommand(run);
  EXPECT_EQ(help_of(*fresh), help_of(*whole));
  for (command::Command* c : whole->Commands()) {
    SCOPED_TRACE(c->Name());
    // A new root for each word means that no family built for an earlier word can help this
    // lookup. The root has to stay alive through the checks, since the command found belongs to
    // its tree.
    auto alone = NewRootCommand(run);
    // Flags stand on both sides of the word: Find must step over --json and must not reject the
    // unknown --flag-after.
    auto a = alone->Find({"--json", c->Name(), "--flag-after"});
    ASSERT_TRUE(a) << a.error().Text();
    EXPECT_EQ(Shape(*a->command), Shape(*c));
    // What the schema reads of it, and its own help, byte for byte.
    EXPECT_EQ(a->command->Annotations, c->Annotations);
    EXPECT_EQ(a->command->HelpText(), c->HelpText());
  }
  // A mistyped word gets the whole tree's suggestions.
  auto typo = NewRootCommand(run)->Find({"stauts"});
  // The temporary root is gone after this statement, so nothing but the error may be used from
  // this result.
  auto typo_whole = whole->Find({"stauts"});
  ASSERT_FALSE(typo);
  ASSERT_FALSE(typo_whole);
  EXPECT_EQ(typo.error().Text(), typo_whole.error().Text());
}

Error StatusFailure(rpc::Code code, std::string msg) {
  return rpc::StatusError(code, std::move(msg));
}

// The reader holds its own copy of the record and gives it on each call. ConfigWith({}) plays a
// user with nothing saved.
PartialConfigReader ConfigWith(workspace::UserConfig cfg) {
  return [cfg]() -> Result<workspace::UserConfig> { return cfg; };
}

TEST(ErrorTranslationTest, StatusTable) {
  struct Case {
    rpc::Code code;
    std::string msg, want_code, want_msg;
    bool retriable;
  };
  // A message from the server is passed on as it is; an empty one is replaced by a default text,
  // as in the second row, where kNotFound becomes "not found". Of these codes, kAborted and
  // kUnavailable are marked as worth retrying.
  const Case cases[] = {
      {rpc::Code::kNotFound, "slice acme/web not found", "not_found",
       "slice acme/web not found", false},
      {rpc::Code::kNotFound, "", "not_found", "not found", false},
      {rpc::Code::kAborted, "", "aborted", "operation aborted", true},
      {rpc::Code::kUnimplemented, "", "unsupported",
       "this server does not support this operation", false},
      {rpc::Code::kUnavailable, "down", "server_unavailable", "down", true},
  };
  for (const Case& c : cases) {
    auto got = EnhanceCommandError(StatusFailure(c.code, c.msg), nullptr);
    auto ue = clibase::AsError(*got);
    ASSERT_TRUE(ue) << c.want_code;
    EXPECT_EQ(ue->code, c.want_code);
    EXPECT_EQ(ue->message, c.want_msg);
    EXPECT_EQ(ue->retriable, c.retriable);
  }
  // A server that stops answering, and a full disk, say what the rerun does.
  auto down = clibase::AsError(*EnhanceCommandError(
      StatusFailure(rpc::Code::kUnavailable, ""), nullptr));
  ASSERT_TRUE(down);
  EXPECT_THAT(down->hint, ::testing::HasSubstr("Run it again once the server "
                                               "is back, and it goes on from "
                                               "there"));
  // The system error sits below a Wrap, so the translation has to look through the chain for
  // ENOSPC and not just at the outermost text.
  auto full = clibase::AsError(*EnhanceCommandError(
      platform::SysErr("write", "/w/.vn/.vn-write-1", ENOSPC).Wrap("save"),
      nullptr));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->code, "disk_full");
  EXPECT_THAT(full->message, ::testing::HasSubstr("no space left on device"));
  EXPECT_THAT(full->hint, ::testing::HasSubstr("Free some space, then run the "
                                               "command again: it goes on "
                                               "from where this run stopped."));
  // Internal is not translated on the command line; its body is generic.
  Error internal = StatusFailure(rpc::Code::kInternal, "boom");
  auto same = EnhanceCommandError(internal, nullptr);
  // AsError finds no user error here, which is how an untranslated failure is recognised.
  EXPECT_FALSE(clibase::AsError(*same));
  ErrorBody b = ClassifyErrorBody(internal, false);
  EXPECT_EQ(b.code, "command_failed");
  EXPECT_EQ(b.message, internal.Text());
  // The second argument changes both fields: with true the body takes the status's own code and
  // its bare message, while with false it has the generic code and the error's whole text.
  ErrorBody m = ClassifyErrorBody(internal, true);
  EXPECT_EQ(m.code, "internal");
  EXPECT_EQ(m.message, "boom");
}

TEST(ErrorTranslationTest, AuthenticationAndPermissionVariants) {
  workspace::UserConfig saved{
      .server_addr = "h:443", .token = "t", .subject_id = "u1"};
  auto ue = clibase::AsError(*EnhanceCommandError(
      StatusFailure(rpc::Code::kUnauthenticated, "token expired"),
      ConfigWith(saved)));
  // Because a token is saved, the message names the server that refused it and puts the server's
  // own reason in parentheses. The same status without a saved token, tested next, becomes "not
  // signed in" and points to the claims address instead.
  EXPECT_EQ(ue->message,
            "authentication failed: h:443 did not accept the saved token "
            "(token expired)");
  EXPECT_EQ(ue->remediation_command, "vn auth status");
  EXPECT_EQ(clibase::ExitCodeForError(ue->ToError()), 4);

  ue = clibase::AsError(*EnhanceCommandError(
      StatusFailure(rpc::Code::kUnauthenticated, ""), ConfigWith({})));
  EXPECT_THAT(ue->message, ::testing::StartsWith("not signed in"));
  EXPECT_EQ(ue->remediation_url, ClaimsURL());
  EXPECT_THAT(ue->hint, HasSubstr(ClaimsURL()));

  // A bare "unauthorized" adds nothing to "permission denied" and is dropped; a message with real
  // detail is appended after a colon. In both cases the saved subject_id names who was refused.
  for (auto [msg, want] : std::vector<std::pair<std::string, std::string>>{
           {"unauthorized", "permission denied for u1"},
           {"no write access to acme/web",
            "permission denied for u1: no write access to acme/web"}}) {
    ue = clibase::AsError(*EnhanceCommandError(
        StatusFailure(rpc::Code::kPermissionDenied, msg), ConfigWith(saved)));
    EXPECT_EQ(ue->code, "permission_denied");
    EXPECT_EQ(ue->message, want);
  }
}

TEST(ErrorTranslationTest, DomainOverridesAndBodies) {
  clibase::DomainErrorOverrides o;
  // An override replaces just the fields it sets: with a hint alone, the code and the server's
  // message come through unchanged.
  o[clibase::StatusCode::kNotFound].hint = "Run vn slice list.";
  // The replacement code has no effect on this status, whose translation keeps
  // "deadline_exceeded".
  o[clibase::StatusCode::kDeadlineExceeded].code = "ignored";
  auto ue = clibase::AsError(
      *EnhanceCommandError(clibase::WithDomainErrorHints(
                               StatusFailure(rpc::Code::kNotFound, "gone"), o),
                           nullptr));
  EXPECT_EQ(ue->code, "not_found");
  EXPECT_EQ(ue->message, "gone");
  EXPECT_EQ(ue->hint, "Run vn slice list.");
  ue = clibase::AsError(*EnhanceCommandError(
      clibase::WithDomainErrorHints(
          StatusFailure(rpc::Code::kDeadlineExceeded, ""), o),
      nullptr));
  EXPECT_EQ(ue->code, "deadline_exceeded");

  ErrorBody b = ClassifyErrorBody(
      clibase::UserError("not_in_workspace", "not in a vornwell workspace")
          .ToError(),
      false);
  // The error was made without a remediation command; classification adds it from the code.
  EXPECT_EQ(b.remediation_command, "vn init <account/slice>");
  // A plain error carries no status, so its text is what classes it as an unreachable server.
  b = ClassifyErrorBody(Error("dial tcp: connection refused"), false);
  EXPECT_EQ(b.code, "server_unavailable");
  EXPECT_TRUE(b.retriable);
  encoding::Json tool =
      MCPToolError(StatusFailure(rpc::Code::kNotFound, "missing"));
  // Comparing the whole dump also proves what is absent: retriable appears for kUnavailable below
  // but is left out here. The code is spelled without an underscore, unlike the command line's
  // "not_found".
  EXPECT_EQ(tool.dump(), R"({"code":"notfound","message":"missing"})");
  tool = MCPToolError(StatusFailure(rpc::Code::kUnavailable, "x"));
  EXPECT_EQ(tool["retriable"], true);
}

// A connection-free chain: the invoker answers with a scripted status.
struct Script {
  // Must not be empty: size() - 1 would wrap round and the index below would run past the end.
  std::vector<rpc::Code> answers;
  int calls = 0;
  rpc::UnaryInvoker invoker() {
    // The invoker holds a pointer to this Script and counts into it, so the Script has to stay in
    // place for as long as the invoker is used.
    return [this](const Context&, std::string_view,
                  const google::protobuf::Message&, google::protobuf::Message*,
                  const rpc::CallOptions&) -> Status {
      // The last answer repeats once the list is used up: with {kUnavailable, kOk}, call 0 fails
      // and calls 1, 2 and later succeed.
      rpc::Code c = answers[std::min<size_t>(calls, answers.size() - 1)];
      calls++;
      if (c == rpc::Code::kOk) return Ok();
      return Fail(rpc::StatusError(c, "unreachable"));
    };
  }
};

// Fills the connection parameter of the interceptor. The scripted invoker ignores it, so no call
// is answered here.
class NullConn : public rpc::Conn {
 public:
  Status Invoke(const Context&, std::string_view,
                const google::protobuf::Message&, google::protobuf::Message*,
                const rpc::CallOptions&) override {
    return Ok();
  }
  Result<std::unique_ptr<rpc::ClientStream>> NewStream(
      const Context&, const rpc::StreamDesc&, std::string_view,
      const rpc::CallOptions&) override {
    return Fail("no streams");
  }
};

TEST(RetryTest, RetriesOnlyReadLikeCallsWithGrowingWaits) {
  // The wait step is shared by the whole process; it is cut to 20 ms to keep the test quick and
  // set to 250 ms after the loop for later tests.
  rpc::ProcessRetryWaits().step = std::chrono::milliseconds(20);
  auto retry = rpc::RetryUnaryInterceptor();
  NullConn conn;
  struct Case {
    std::string method;
    std::vector<rpc::Code> answers;
    int calls;
    std::string code;  // of the translated failure, empty for success
  };
  // An unavailable server is tried three times for a read and for UploadBlobs, but CreateChangeset
  // is sent once: after a lost connection the caller can't tell whether it took effect, hence the
  // separate code "connection_dropped". kNotFound is a real answer, so even a read is not
  // repeated.
  const Case cases[] = {
      {"/vornwell.core.v1.RepositoryService/GetRef",
       {rpc::Code::kUnavailable},
       3,
       "server_unavailable"},
      {"/vornwell.core.v1.ChangesetService/CreateChangeset",
       {rpc::Code::kUnavailable},
       1,
       "connection_dropped"},
      {"/vornwell.core.v1.BlobService/UploadBlobs",
       {rpc::Code::kUnavailable},
       3,
       "server_unavailable"},
      {"/vornwell.core.v1.RepositoryService/GetRef",
       {rpc::Code::kUnavailable, rpc::Code::kOk},
       2,
       ""},
      {"/vornwell.core.v1.RepositoryService/GetRef",
       {rpc::Code::kNotFound},
       1,
       "not_found"},
  };
  for (const Case& c : cases) {
    // A new Script for each row starts the call count at zero again.
    Script s{c.answers};
    auto start = std::chrono::steady_clock::now();
    // The message type is arbitrary, since the script looks at neither the request nor the
    // response.
    vornwell::core::v1::SliceRef req, resp;
    Status st = retry(Context::Background(), c.method, req, &resp, conn, {},
                      s.invoker());
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(s.calls, c.calls) << c.method;
    // A successful status has no error to translate, so the checks below must be skipped.
    if (c.code.empty()) {
      EXPECT_TRUE(st) << c.method;
      continue;
    }
    ASSERT_FALSE(st);
    auto ue = clibase::AsError(*EnhanceCommandError(st.error(), nullptr));
    EXPECT_EQ(ue->code, c.code) << c.method;
    // Three calls have two waits between them, the step and then twice the step, which gives the
    // lower bound. No upper bound is checked, as a busy machine may take longer.
    if (c.calls == 3) {
      EXPECT_GE(waited, std::chrono::milliseconds(60));  // 20 + 40
      EXPECT_THAT(ue->message, HasSubstr("3 times in a row (unreachable)"));
    }
  }
  rpc::ProcessRetryWaits().step = std::chrono::milliseconds(250);
  EXPECT_EQ(rpc::MethodShortName("NoSlash"), "NoSlash");
  EXPECT_TRUE(
      rpc::RetrySafeMethod("/vornwell.core.v1.AuthService/CheckUsernameAvailable"));
}

TEST(DeprecationNoticeTest, FirstNoticeOncePerWantedRun) {
  DeprecationNoticeSink sink;
  // A blank notice does not count as the first one. Of the three records, " old API " is kept with
  // its blanks trimmed, and "newer" comes too late.
  sink.Record("  ");
  sink.Record(" old API ");
  sink.Record("newer");
  std::ostringstream out;
  std::vector<std::string> args = {"status"};
  sink.Finish(args, out);
  EXPECT_EQ(out.str(), "\nwarning: old API\n");
  // The flags count on either side of the command word, while schema and __complete silence the
  // notice by the word alone.
  for (std::vector<std::string> quiet :
       {std::vector<std::string>{"--quiet", "status"},
        std::vector<std::string>{"status", "--json"},
        std::vector<std::string>{"schema"},
        std::vector<std::string>{"__complete", "x"}}) {
    EXPECT_FALSE(ServerDeprecationNoticeWanted(quiet)) << quiet[0];
  }
}

TEST(FlagHintTest, SuggestsNearbyFlags) {
  command::Command root("vn");
  root.PersistentFlags().Bool(nullptr, "json", false, "");
  auto cs = std::make_unique<command::Command>("cs");
  auto list = std::make_unique<command::Command>("list");
  list->Flags().Int(nullptr, "limit", 0, "");
  list->Flags().Bool(nullptr, "dry-run", false, "");
  // "lint" is one substitution away from "limt", just as near as "limit" with its one insertion.
  // Being hidden is what keeps it out of the suggestions below.
  list->Flags().Bool(nullptr, "lint", false, "").Hidden = true;
  // Taken before the move: AddCommand receives the unique_ptr, but the command itself stays at the
  // same address.
  command::Command* lp = list.get();
  cs->AddCommand(std::move(list));
  root.AddCommand(std::move(cs));

  std::vector<std::string> args = {"cs", "list", "--limt", "5"};
  EXPECT_EQ(FindTargetCommandForArgs(&root, args), lp);
  EXPECT_THAT(SuggestForLongFlag(*lp, "limt"), ElementsAre("--limit"));
  // json is declared on the root, so this also checks that inherited persistent flags are
  // searched.
  EXPECT_THAT(SuggestForLongFlag(*lp, "jsn"), ElementsAre("--json"));
  EXPECT_TRUE(SuggestForLongFlag(*lp, "zzzzzz").empty());
  // These are not spelling matches, as "limit" has no n in it. ElementsAre fixes their order as
  // well.
  EXPECT_THAT(SuggestForShorthand(*lp, "n"),
              ElementsAre("--limit", "--dry-run"));
  EXPECT_TRUE(SuggestForShorthand(*lp, "x").empty());

  // The failure is recognised by its text, so the wording of the parser's messages matters here.
  // The message is kept, and the hint is built from the nearby flags and the full command path.
  auto rewritten = EnhanceFlagError(&root, args, Error("unknown flag: --limt"));
  auto ue = clibase::AsError(*rewritten);
  EXPECT_EQ(ue->code, "invalid_flag");
  EXPECT_EQ(ue->message, "unknown flag: --limt");
  EXPECT_EQ(ue->hint,
            "Did you mean --limit? Run vn cs list --help to list supported "
            "flags.");
  // With nothing to suggest, the "Did you mean" sentence is left out and the pointer to --help
  // remains.
  ue = clibase::AsError(*EnhanceFlagError(
      &root, args, Error("unknown shorthand flag: 'x' in -x")));
  EXPECT_EQ(ue->hint, "Run vn cs list --help to list supported flags.");
  // Text that does not look like a flag error passes through unchanged.
  Error other("something else");
  EXPECT_EQ(EnhanceFlagError(&root, args, other)->Text(), "something else");
}

TEST(DirectoryFlagTest, EachOptionRelativeToTheLast) {
  TempDir dir;
  fs::create_directories(dir.path / "sub");
  fs::create_directories(dir.path / "other");
  // The unnamed stream closes at the end of the statement, so the file is complete before the
  // cases use it.
  std::ofstream(dir.path / "file") << "x";
  const std::string base = dir.path.string();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> rest;
    std::string dir;
  };
  // In the first row "sub" gives base/sub, and "../other" is then taken from there and cleaned to
  // base/other. After "--" nothing is extracted, and the empty dir means that no directory was
  // given. The scan does not know which flags take a value, so in the --message row -Csub is still
  // removed.
  const Case cases[] = {
      {{"-C", "sub", "-C", "../other", "status"}, {"status"}, base + "/other"},
      {{"status", "-C", "sub"}, {"status"}, base + "/sub"},
      {{"-Csub", "status"}, {"status"}, base + "/sub"},
      {{"-C=sub", "status"}, {"status"}, base + "/sub"},
      {{"--directory=sub", "status"}, {"status"}, base + "/sub"},
      {{"--", "-C", "sub"}, {"--", "-C", "sub"}, ""},
      {{"create", "--message", "-Csub"},
       {"create", "--message"},
       base + "/sub"},
      // "~" is the run's home (here the base folder), not the process's.
      {{"-C", "other", "-C", "~/sub", "x"}, {"x"}, base + "/sub"},
      {{"-C", "sub", "-C~", "x"}, {"x"}, base},
  };
  for (const Case& c : cases) {
    // The starting directory and the home are both passed as base. The "~/sub" row still tells
    // them apart from the last -C: it gives base/sub, not a path below other.
    auto got = ExtractDirectoryFlag(c.args, base, base);
    ASSERT_TRUE(got) << c.args[0];
    EXPECT_EQ(got->args, c.rest);
    EXPECT_EQ(got->dir, c.dir);
  }
  struct Bad {
    std::vector<std::string> args;
    std::string message;
  };
  // A missing folder and a plain file give the same message. A relative value is reported joined
  // to the base, so that the user sees which path was tried. An empty --directory= is reported in
  // the -C form.
  const Bad bad[] = {
      {{"-C"}, "-C needs a directory"},
      {{"--directory"}, "--directory needs a directory"},
      {{"-C="}, "-C needs a directory"},
      {{"--directory="}, "-C needs a directory"},
      {{"-C", "nope"}, "-C " + base + "/nope: no such directory"},
      {{"-C", "file"}, "-C " + base + "/file: no such directory"},
      // An absolute value is named as given, before it is cleaned.
      {{"-C", base + "/./nope/../gone/"},
       "-C " + base + "/./nope/../gone/: no such directory"},
  };
  for (const Bad& b : bad) {
    auto got = ExtractDirectoryFlag(b.args, base, base);
    ASSERT_FALSE(got);
    EXPECT_EQ(clibase::AsError(got.error())->message, b.message);
  }
}

// The local state of a run of the runner's settings as they stand.
std::shared_ptr<const workspace::Store> StoreOf(const Runner& r) {
  // Each call takes a new invocation from the runner, so a change to r.Env or r.Dir shows in the
  // next StoreOf(r). The RunState is gone after this statement; the returned shared_ptr keeps the
  // store alive.
  return RunState(r.MakeInvocation()).shared_store();
}

TEST(LocalStateTest, UserConfigurationModes) {
  TempDir home;
  Runner r;
  r.Home = home.path.string();
  // An empty map is still an override: the run sees no variables, so a VN_TOKEN in the shell can't
  // sign it in.
  r.Env = std::map<std::string, std::string>{};
  auto code = [](const auto& res) {
    return clibase::AsError(res.error())->code;
  };
  EXPECT_EQ(code(StoreOf(r)->ReadUserConfig()), "not_logged_in");

  // VN_TOKEN with no saved file: the environment's or the built-in address.
  r.Env = std::map<std::string, std::string>{{"VN_TOKEN", " tok "}};
  {
    // The guards are collected so that they last until the block ends. The names are passed on
    // through data(), so they have to be null-terminated.
    std::vector<std::unique_ptr<ScopedEnv>> unset;
    for (std::string_view k : clibase::kServerAddrVars) {
      unset.push_back(std::make_unique<ScopedEnv>(k.data(), nullptr));
    }
    auto cfg = StoreOf(r)->ReadUserConfig();
    ASSERT_TRUE(cfg);
    // The blanks around the token are trimmed.
    EXPECT_EQ(cfg->token, "tok");
    EXPECT_EQ(cfg->server_addr, clibase::kBuiltinServerAddr);
  }
  // Env overrides hide the process's VN_TOKEN.
  {
    ScopedEnv t("VN_TOKEN", "process");
    r.Env = std::map<std::string, std::string>{};
    EXPECT_EQ(r.MakeInvocation()->Getenv("VN_TOKEN"), "");
  }

  workspace::UserConfig saved{.server_addr = " saved:443 ",
                              .token = "",
                              .aliases = {{"st2", "status"}},
                              .active_account = "team"};
  ASSERT_TRUE(StoreOf(r)->WriteUserConfig(saved));
  struct stat st;
  ASSERT_EQ(stat(StoreOf(r)->UserConfigPath().c_str(), &st), 0);
  // The file can hold a token, so both it and its folder are closed to other users.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((home.path / ".vornwell").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A saved file without a token is a different failure from the missing file above, which gave
  // "not_logged_in".
  EXPECT_EQ(code(StoreOf(r)->ReadUserConfig()), "invalid_user_config");

  r.Env = std::map<std::string, std::string>{{"VN_TOKEN", "tok"}};
  // With a token from the environment, the saved file still supplies the address, trimmed, and the
  // aliases, but its active account is dropped.
  auto env_cfg = StoreOf(r)->ReadUserConfig();
  ASSERT_TRUE(env_cfg);
  EXPECT_EQ(env_cfg->server_addr, "saved:443");
  EXPECT_TRUE(env_cfg->active_account.empty());
  EXPECT_EQ(env_cfg->aliases.at("st2"), "status");

  // A file that exists but does not parse is an error, never "signed out".
  std::ofstream(StoreOf(r)->UserConfigPath()) << "{not json";
  r.Env = std::map<std::string, std::string>{};
  EXPECT_EQ(code(StoreOf(r)->ReadUserConfig()), "invalid_user_config");
  // The partial reader accepts a missing file or token, but not one it can't parse.
  EXPECT_EQ(code(StoreOf(r)->ReadPartialUserConfig()), "invalid_user_config");
  EXPECT_EQ(clibase::ExitCodeForError(StoreOf(r)->ReadUserConfig().error()), 4);
}

TEST(LocalStateTest, CommitBaseWritesOneBaseInFixedFiles) {
  TempDir ws;
  Runner r;
  r.Dir = ws.path.string();
  const fs::path cache = ws.path / "cache";
  // The object cache is placed in the temporary folder, so pins are written there and can be
  // counted.
  r.Env = std::map<std::string, std::string>{
      {"VN_CLIENT_CACHE_DIR", cache.string()}};
  EXPECT_EQ(clibase::AsError(StoreOf(r)->ReadWorkspaceConfig().error())->code,
            "not_in_workspace");
  workspace::WorkspaceMetadataStore store{StoreOf(r), {}, {}, {}};
  workspace::Config cfg{.account = "acme", .slice = "web"};
  // The base is given in the state alone. CommitBase has to carry "c2" into both the workspace
  // configuration and the base snapshot, as the reads below check.
  workspace::State state{.base_commit_id = "c2"};
  ASSERT_TRUE(store.CommitBase(cfg, state, {}, std::nullopt));
  // A record without conflicts pins nothing.
  ASSERT_TRUE(StoreOf(r)->WriteWorkspaceConflictState({}));
  EXPECT_FALSE(fs::exists(cache / "pins"));
  workspace::ConflictState conflicts;
  conflicts.conflicts.push_back({.path = "/acme/a"});
  ASSERT_TRUE(store.CommitBase(cfg, state, {}, conflicts));
  EXPECT_EQ(StoreOf(r)->ReadWorkspaceConfig()->base_commit_id, "c2");
  EXPECT_EQ(StoreOf(r)->ReadBaseSnapshot()->commit_id, "c2");
  EXPECT_TRUE(StoreOf(r)->ReadWorkspaceConflictState()->first);
  // The conflicts file is pinned in the object cache, so that prunes keep
  // the contents it names.
  std::vector<fs::path> pins;
  for (const auto& e : fs::directory_iterator(cache / "pins")) {
    pins.push_back(e.path());
  }
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_THAT(pins[0].filename().string(),
              ::testing::MatchesRegex("conflicts-[0-9a-f]{16}"));
  std::ifstream pin(pins[0]);
  // The extra parentheses keep this from being read as a function declaration. The bytes are taken
  // as they are, so a trailing newline in the pin would fail the comparison.
  std::string pinned((std::istreambuf_iterator<char>(pin)), {});
  EXPECT_EQ(pinned, (ws.path / ".vn" / "conflicts.json").string());
  // The last argument has three meanings: nullopt leaves the conflicts file as it is, an empty
  // record removes it, and a record with entries writes it.
  ASSERT_TRUE(store.CommitBase(cfg, state, {}, std::nullopt));
  EXPECT_TRUE(fs::exists(ws.path / ".vn" / "conflicts.json"));
  ASSERT_TRUE(store.CommitBase(cfg, state, {}, workspace::ConflictState{}));
  EXPECT_FALSE(fs::exists(ws.path / ".vn" / "conflicts.json"));

  // A damaged inner workspace refuses a new binding.
  fs::create_directories(ws.path / "inner" / ".vn");
  r.Dir = (ws.path / "inner").string();
  Status s = StoreOf(r)->WriteWorkspaceConfig(cfg);
  ASSERT_FALSE(s);
  EXPECT_EQ(clibase::AsError(s.error())->code, "workspace_damaged");
}

}  // namespace
}  // namespace vn::cli
