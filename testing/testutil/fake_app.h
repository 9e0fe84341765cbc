// An App for package tests of command families: one folder serves as working
// directory, home and configuration folder; the environment is a map; the
// output streams are captured; nothing dials. Tests override what they need.
#ifndef VN_TESTING_TESTUTIL_FAKE_APP_H_
#define VN_TESTING_TESTUTIL_FAKE_APP_H_

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/clibase/app.h"
#include "cli/clibase/output.h"
#include "cli/internal/workspace/metadata.h"
#include "cli/internal/workspace/store.h"

namespace vn::testutil {

// Answers command code from public members that a test fills in and reads back, so no terminal or
// server is involved. Dialing, sessions and config reads fail by default, while writing the user
// config reports success and keeps nothing, so a later read still fails. Only the workspace store
// is kept between calls, and it takes its folder from the first request.
class FakeApp : public clibase::App {
 public:
  std::string dir;
  std::map<std::string, std::string> env;
  std::ostringstream out, err;
  // Empty until a test sets its text, so a command that reads input meets end of file at once.
  std::istringstream in;

  bool ColorEnabled(const clibase::Options&) override { return false; }
  std::string Cwd() override { return dir; }
  Result<std::shared_ptr<rpc::Channel>> DialServer(const Context&,
                                                   std::string_view) override {
    return Fail("no dialing in tests");
  }
  // An unset name and one set to empty both give "". Looking up with find adds no entry that
  // Environ would then list.
  std::string Getenv(std::string_view name) override {
    auto it = env.find(std::string(name));
    return it == env.end() ? "" : it->second;
  }
  std::vector<std::string> Environ() override {
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
  }
  std::string HomeDir() override { return dir; }
  Result<workspace::UserConfig> ReadPartialUserConfig() override {
    return Fail("none");
  }
  Result<workspace::UserConfig> ReadUserConfig() override {
    return Fail("none");
  }
  Result<workspace::Config> ReadWorkspaceConfig() override {
    return Fail("none");
  }
  // The path comes back as given: a relative one is not joined to dir.
  Result<std::string> ResolveCommitLogPath(std::string_view p) override {
    return std::string(p);
  }
  std::ostream& Stderr() override { return err; }
  std::istream& Stdin() override { return in; }
  std::ostream& Stdout() override { return out; }
  std::string UserConfigPath() override { return dir + "/config.json"; }
  std::string Version() override { return "dev"; }
  Status WithSession(const Context&, const clibase::SessionFunc&) override {
    return Fail("no sessions in tests");
  }
  // Goes to the same stream as Stdout(), so JSON and plain text are captured in the order written.
  Status WriteJSONOutput(const clibase::Options& opts,
                         const encoding::Json& value) override {
    return clibase::WriteJSONOutput(out, value, opts);
  }
  Status WriteUserConfig(const workspace::UserConfig&) override { return Ok(); }
  const workspace::Store& Workspace() override {
    if (!store_) {
      // Set dir before the first call, as later calls return this store without passing dir again.
      // The lambda holds this and looks in env each time it runs, so the object must stay in
      // place.
      store_ = std::make_shared<workspace::Store>(
          dir, dir, [this](std::string_view k) { return Getenv(k); });
    }
    return *store_;
  }
  bool Insecure() override { return false; }
  Context AuthContext(const Context& ctx,
                      const workspace::UserConfig&) override {
    return ctx;
  }
  Status WithConfigSession(const Context&, const workspace::UserConfig&,
                           const clibase::SessionFunc&) override {
    return Fail("no sessions in tests");
  }

 private:
  std::shared_ptr<workspace::Store> store_;
};

}  // namespace vn::testutil

#endif  // VN_TESTING_TESTUTIL_FAKE_APP_H_
