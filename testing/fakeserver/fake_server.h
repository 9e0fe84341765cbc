// FakeServer: the in-memory Vornwell server on our transport, for tests.
//
//   auto server = *vn::fakeserver::FakeServer::Start();
//   auto alice = *server->AddUser("alice");              // a person with a
//   token server->Seed({{"files", {{"/alice/readme.md", "hi"}}}});
//   server->controls().AddFault("RepositoryService/GetRef",
//                               {.code = vn::rpc::Code::kUnavailable, .times =
//                               2});
//   ... dial server->address() with "authorization: Bearer " + alice.token ...
//   auto calls = server->controls().Calls("GetRef");
//
// Besides gRPC (plaintext, or TLS with the given certificate) it serves HTTP on
// a second port: the releases area below "/releases" and the control endpoint
// below
// "/control" that the vn-fakeserver executable is driven through.
#ifndef VN_TESTING_FAKESERVER_FAKE_SERVER_H_
#define VN_TESTING_FAKESERVER_FAKE_SERVER_H_

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "testing/fakeserver/controls.h"
#include "testing/fakeserver/http_server.h"
#include "testing/fakeserver/releases.h"
#include "testing/fakeserver/skill_document.h"
#include "testing/fakeserver/state.h"

namespace vn::fakeserver {

struct SeededUser {
  std::string subject_id;
  std::string username;
  std::string token;  // a session token for the user
};

struct UserOptions {
  std::string kind = "person";  // or "agent"
  std::string display_name;
  std::vector<std::string> emails;  // verified addresses
  std::string token;                // a fixed session token; empty makes one
  bool operator_ = false;
};

struct FakeServerOptions {
  std::string listen = "127.0.0.1:0";
  // PEM texts; both set serves gRPC and HTTP over TLS.
  std::string tls_cert_pem;
  std::string tls_key_pem;
  bool http = true;
  std::string http_listen = "127.0.0.1:0";
};

class FakeServer {
 public:
  using Options = FakeServerOptions;

  static Result<std::unique_ptr<FakeServer>> Start(Options opts = {});
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int port() const;
  std::string address() const;    // "127.0.0.1:<port>"
  int http_port() const;          // 0 without HTTP
  std::string http_base() const;  // "http://127.0.0.1:<port>" (https with TLS)
  std::string releases_base() const;  // http_base() + "/releases"
  bool tls() const;

  State& state() { return state_; }
  Controls& controls() { return controls_; }
  ReleaseStore& releases() { return releases_; }
  SkillDocument& skill_document() { return skill_; }

  // Seeding. The JSON form is the one of the executable's --seed file:
  //   {"users": [{"username": "alice", "token": "t-alice", "emails":
  //   ["a@x.io"],
  //               "kind": "person", "display_name": "Alice", "operator":
  //               false}],
  //    "organizations": [{"slug": "acme", "members": {"alice": "owner"},
  //                       "ci_daemons": [{"id": "rn_1", "name": "build-1"}]}],
  //    "runners": [{"id": "rn_2", "name": "spare", "account": "acme"}],
  //    "secrets": [{"account": "acme", "name": "TOKEN", "paths": ["/acme"],
  //                 "value": "s3cret"}],
  //    "slices": [{"account": "acme", "name": "web", "included_paths":
  //    ["/acme/web"],
  //                "visibility": "private", "description": ""}],
  //    "files": {"/acme/web/a.txt": "text", "/acme/web/run": {"content": "..",
  //              "mode": 33261}, "/acme/web/l": {"symlink": "a.txt"},
  //              "/acme/web/empty": {"dir": true}},
  //    "releases": [{"tag": "v1.2.3", "files": {"vn_linux_amd64.tar.gz":
  //                  {"path": "/tmp/x.tar.gz"}, "notes.txt": "text"}}],
  //    "latest_release": "v1.2.3",
  //    "login": {"poll_interval_seconds": 1, "lifetime_seconds": 600},
  //    "commits": [{"author": "bob", "message": "Add b",
  //                 "files": {"/acme/web/b.txt": "b", "/acme/web/a.txt":
  //                 null}}]}
  // Sections apply in that order; files land in one commit on refs/global/main,
  // then each of "commits" lands as a commit of its own (null deletes a path).
  // A runner (also one of "ci_daemons") belongs to its account, whose owners
  // and admins may name it in runner pools.
  Status Seed(const nlohmann::json& seed);
  Result<SeededUser> AddUser(const std::string& username,
                             const UserOptions& opts = {});
  // One commit on refs/global/main by author (as another user would land it);
  // gives its id.
  Result<std::string> Commit(const std::vector<FileChange>& changes,
                             const std::string& message = "Seed files",
                             const std::string& author = "seed");

  // Test-only administration.
  // Signs the pending CLI login code in as the user (by username or subject
  // id); the next poll answers "approved" with a new session token, which is
  // returned.
  Result<std::string> ApproveLogin(const std::string& code,
                                   const std::string& user);
  void AdvanceClock(std::chrono::seconds d);
  Result<std::string> IssueToken(const std::string& user);

  // Answers one request of the control endpoint: op names the operation
  // ("seed", "fault" ({"method", "code", "message", "times", "skip",
  // "delay_ms", "stall", "stall_after", "headers", "compress"}),
  // "unimplemented" ({"method", "on"}), "health" ({"status":
  // "SERVING"|"NOT_SERVING"|"SERVICE_UNKNOWN"}), "clear-faults", "calls",
  // "clear-calls", "approve-login", "advance-clock", "token", "release",
  // "latest-release", "commit" (one commit as in a seed's "commits"; answers
  // {"commit_id"}), "head", "skill-document" ({"content"}; answers {"etag"}),
  // "changeset" ({"id"}: the stored record with its "check_runs"), "changesets"
  // ({}: every record, in id order), "patchset"
  // ({"changeset", "files"}: a new patchset of
  // the changeset's author over its current one; answers {"patchset_id",
  // "number"}), "stack-parent" ({"stack", "changeset", "parent"}: an entry's
  // parent link set unchecked), "stack-base" ({"stack", "commit"}: a tree's
  // base commit set, its patchsets left as they are), "check-result"
  // ({"changeset", "check", "status": "passed"|"failed"|"running"|"queued",
  // "patchset", "summary"}), "submit-policy" ({"slice": "acct/slice",
  // "required_checks", "pending_publish", "hold_publish", "omit_new_ref"}),
  // "publish"
  // ({"changeset"}),
  // the run and push-event operations of automation_controls.h,
  // "git-import-faults" and "tree" (git_import.h)), body its JSON.
  Result<nlohmann::json> Control(std::string_view op,
                                 const nlohmann::json& body);

  void Shutdown();

  struct Impl;

 private:
  FakeServer();
  State state_;
  Controls controls_;
  ReleaseStore releases_;
  SkillDocument skill_;
  std::unique_ptr<Impl> impl_;
};

// A recorded request as JSON with the schema's field names.
nlohmann::json CallToJson(const RecordedCall& c);

}  // namespace vn::fakeserver

#endif  // VN_TESTING_FAKESERVER_FAKE_SERVER_H_
