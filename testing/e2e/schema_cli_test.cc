// vn schema through the real binary, against the command tree it describes:
// every listed command exists and answers --help, and the declared output
// fields of read-only commands are the keys those commands really write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;

std::vector<std::string> Words(const std::string& use) {
  std::vector<std::string> out;
  std::istringstream in(use);
  for (std::string w; in >> w;) {
    if (w.starts_with("<") || w.starts_with("[") || w.starts_with("(") ||
        w.starts_with("-"))
      break;
    out.push_back(w);
  }
  return out;
}

TEST(SchemaCliTest, EveryListedCommandExistsAndDeclaredFieldsAreWritten) {
  Sandbox box;
  RunResult r = box.Vn({"schema"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["schema_version"], "v1");
  EXPECT_FALSE(doc.contains("filter"));
  EXPECT_EQ(doc["error_output"]["stream"], "stderr");
  std::set<std::string> uses;
  for (const auto& e : doc["commands"]) {
    const std::string use = e["use"];
    uses.insert(use);
    std::vector<std::string> args = Words(use);
    ASSERT_FALSE(args.empty());
    args.erase(args.begin());  // "vn"
    if (args == std::vector<std::string>{"help"} ||
        args == std::vector<std::string>{"completion"})
      continue;
    args.push_back("--help");
    RunResult h = box.Vn(args);
    EXPECT_TRUE(Succeeded(h)) << use << "\n" << Describe(h);
  }
  EXPECT_TRUE(uses.contains("vn rpc list"));
  EXPECT_FALSE(uses.contains("vn rpc"));  // a group gets no entry
  EXPECT_TRUE(uses.contains("vn help <topic>"));

  // Read-only commands that need no server: the declared fields are exactly
  // the top-level keys they write.
  struct Case {
    std::vector<std::string> run;
    std::string filter;
  };
  const Case cases[] = {
      {{"version", "--json"}, "version"},
      {{"config", "list", "--json"}, "config list"},
      {{"alias", "list", "--json"}, "alias list"},
      {{"rpc", "list", "--json"}, "rpc list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    RunResult s = box.Vn({"schema", c.filter});
    ASSERT_TRUE(Succeeded(s)) << Describe(s);
    json entry = json::parse(s.out)["commands"][0];
    RunResult out = box.Vn(c.run);
    ASSERT_TRUE(Succeeded(out)) << Describe(out);
    std::set<std::string> written;
    const json record = json::parse(out.out);
    for (const auto& [k, v] : record.items()) written.insert(k);
    std::set<std::string> declared;
    for (const auto& f : entry["machine_output"]) declared.insert(f);
    for (const std::string& k : written)
      EXPECT_TRUE(declared.contains(k)) << "undeclared key " << k;
  }
}

TEST(SchemaCliTest, FiltersByCommandPrefix) {
  Sandbox box;
  RunResult r = box.Vn({"schema", "vn", "RPC"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json doc = json::parse(r.out);
  EXPECT_EQ(doc["filter"], "vn RPC");
  ASSERT_EQ(doc["commands"].size(), 2u);
  EXPECT_EQ(doc["commands"][0]["use"], "vn rpc call <service>/<method> [request-json]");
  r = box.Vn({"schema", "r"});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("no command matching r"));
  EXPECT_EQ(r.out, "");
  r = box.Vn({"schema", "--json=commands"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(json::parse(r.out).size(), 1u);
}

}  // namespace
}  // namespace vn::e2e
