// vn mcp through the real binary against the test server: protocol edges
// driven line by line, and every tool called through the reference MCP
// client library (installed by scripts/setup into mcp_client/).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using json = nlohmann::json;

// Both the server's seed and the sandbox's config file use this token. The two must stay equal,
// since the seed ties it to alice and the config is what vn signs in with.
constexpr char kToken[] = "vnsess_alice-token";

// Ends every message with a newline, the last one included, because vn mcp reads its input as one
// JSON message per line.
std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Splits vn's output into one JSON value per line. Parsing runs without exceptions, so a line that
// is not JSON becomes a discarded value and still counts towards the size that the tests check.
// The newline after the last reply adds no empty entry, and empty output gives an empty vector.
std::vector<json> Replies(const RunResult& r) {
  std::vector<json> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    out.push_back(json::parse(line, nullptr, false));
  }
  return out;
}

// Gives each test its own sandbox and test server, with vn signed in as alice, an owner of acme.
// Tests either feed raw lines to vn mcp through box_.Vn or pass a list of steps to Client, then
// ask server_ directly for what was really stored.
class McpTest : public ::testing::Test {
 protected:
  // The order matters: the server has to be running before its address can go into the config file
  // and the control URL into the environment. A failed ASSERT here makes gtest skip the test body,
  // so no test meets a null server_.
  void SetUp() override {
    FakeServerProcess::Options o;
    o.seed = {
        {"users", {{{"username", "alice"}, {"token", kToken}}}},
        {"organizations",
         {{{"slug", "acme"}, {"members", {{"alice", "owner"}}}}}},
        {"slices",
         {{{"account", "acme"},
           {"name", "app"},
           {"included_paths", {"/acme/app"}}}}},
        {"files",
         {{"/acme/app/main.go",
           "package main\n\nfunc Hello() string { return \"hi\" }\n\nfunc "
           "main() { Hello() }\n"},
          {"/acme/app/README.md", "# app\nTODO: more\n"},
          {"/acme/app/run.sh", {{"content", "echo hi\n"}, {"mode", 0100755}}},
          {"/acme/app/lib/util.go", "package lib\n\nconst Limit = 3\n"},
          {"/acme/app/old.txt", "old\n"}}}};
    auto s = FakeServerProcess::Start(box_, o);
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    box_.UseServer(*server_);
    box_.WriteFile(
        box_.home() / ".vornwell/config.json",
        json{{"server_addr", server_->grpc_address()}, {"token", kToken}}
            .dump());
    box_.SetEnv("VN_TEST_CONTROL_URL", server_->http_base() + "/control");
  }

  // Runs the steps through the reference client against `vn mcp args`; the
  // answers, the first being the server's identity.
  std::vector<json> Client(const json& steps,
                           const std::vector<std::string>& args = {
                               "--slice", "acme/app"}) {
    // The answers line up with the steps counted from 1: answer 0 is the server's identity and
    // answer k belongs to step k. A step can use an earlier answer by that number, so
    // "${14.changeset_id}" takes the field from answer 14. Inserting a step therefore means
    // renumbering the references and checks after it.
    box_.WriteFile("steps.json", steps.dump());
    // The client script is looked up under the current directory, so the test has to run from the
    // folder that holds mcp_client/. The client is handed the vn binary and its arguments and runs
    // the server itself, so each call of Client is a new session, while the test server keeps its
    // data between calls.
    std::vector<std::string> argv = {
        (std::filesystem::current_path() / "mcp_client/client.mjs").string(),
        box_.Path("steps.json").string(), VnBinary().string(), "mcp"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = box_.Run("node", argv);
    EXPECT_TRUE(Succeeded(r)) << Describe(r);
    // A client that fails or prints something else gives an empty vector here instead of an
    // exception. That is why callers assert the size, steps plus one, before they index into the
    // answers. The checks in this method are EXPECTs because gtest's ASSERT macros cannot be used
    // in a function that returns a value.
    json out = json::parse(r.out, nullptr, false);
    EXPECT_TRUE(out.is_array()) << Describe(r);
    return out.is_array() ? out.get<std::vector<json>>() : std::vector<json>();
  }

  // Declared before server_ so that it is destroyed after it: the server was started with this
  // sandbox and must be gone before the sandbox is.
  Sandbox box_;
  std::unique_ptr<FakeServerProcess> server_;
};

TEST_F(McpTest, ProtocolEdgesLineByLine) {
  // 64 << 20 is 67108864 spaces, exactly the limit named in the expected error, so the ping in
  // front of them pushes the line over it. Trailing spaces are valid JSON whitespace, which leaves
  // the length as the only reason to refuse that line.
  const std::string over(64u << 20, ' ');
  RunResult r = box_.Vn(
      {"mcp"},
      {.stdin_data = Lines({
           R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
           R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
           R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})",
           R"({"jsonrpc":"2.0","id":3,)",
           R"([{"jsonrpc":"2.0","id":4,"method":"ping"}])",
           R"({"jsonrpc":"2.0","id":5,"method":"ping"})" + over,
           R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"read_file","arguments":{"path":"/acme/app/x"}}})",
           R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"read_file","arguments":{"path":"/acme/app/nope.txt","slice":"acme/app"}}})",
           R"({"jsonrpc":"2.0","id":8,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
       })});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  std::vector<json> got = Replies(r);
  // Nine lines go in and eight replies come out, because a notification gets no answer. From there
  // on the replies keep the order of the input: got[0] answers id 1 and got[7] answers id 8.
  ASSERT_EQ(got.size(), 8u) << r.out;
  EXPECT_EQ(got[0], json::parse(R"({"jsonrpc":"2.0","id":1,"result":{}})"));
  EXPECT_EQ(got[1]["error"]["code"], -32601);
  EXPECT_EQ(got[1]["error"]["message"], "method not found: resources/list");
  // The line cut off in the middle has no readable id, so its reply carries null. The batch on the
  // next line, although valid JSON, is answered with the same code, which shows that a message has
  // to be a single object.
  EXPECT_EQ(got[2]["error"]["code"], -32700);
  EXPECT_TRUE(got[2]["id"].is_null());
  EXPECT_EQ(got[3]["error"]["code"], -32700);
  // The reply has a null id even though the line contains id 5, and the requests after it are
  // still answered, so an oversized line does not end the session.
  EXPECT_EQ(
      got[4],
      json::parse(
          R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"message over 67108864 bytes"}})"));

  // Outside a workspace and without --slice a call naming no slice is the
  // caller's mistake, with a hint; a missing file is the server's answer.
  const json& no_slice = got[5]["result"];
  EXPECT_EQ(no_slice["isError"], true);
  EXPECT_EQ(no_slice["structuredContent"]["error"]["code"], "slice_required");
  EXPECT_EQ(no_slice["structuredContent"]["error"]["hint"],
            "Pass slice (account/slice) in the call, or start vn mcp with "
            "--slice.");
  // A tool result carries its data twice, as text and as structured content. The text is parsed
  // before comparing, so spacing and key order do not matter, only that both say the same.
  EXPECT_EQ(json::parse(no_slice["content"][0]["text"].get<std::string>()),
            no_slice["structuredContent"]);
  const json& missing = got[6]["result"]["structuredContent"]["error"];
  EXPECT_EQ(missing["code"], "notfound");
  EXPECT_EQ(missing["message"], "file not found: /acme/app/nope.txt");
  // The initialize request comes last on purpose of order: the ping and the tool calls before it
  // were answered without a handshake. The reply names the protocol version that the request asked
  // for.
  EXPECT_EQ(got[7]["result"]["protocolVersion"], "2024-11-05");
  EXPECT_EQ(got[7]["result"]["serverInfo"]["name"], "vornwell");

  // Arguments are refused before anything is opened; empty input ends at once.
  r = box_.Vn({"mcp", "extra"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("expected at most 0 argument(s), got 1"));
  EXPECT_THAT(r.err, HasSubstr("Usage: vn mcp [--slice account/slice]"));
  r = box_.Vn({"mcp"});
  EXPECT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out, "");
}

TEST_F(McpTest, ListedInHelpAndSchema) {
  RunResult r = box_.Vn({"schema", "mcp"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json doc = json::parse(r.out);
  ASSERT_EQ(doc["commands"].size(), 1u);
  EXPECT_EQ(doc["commands"][0]["use"], "vn mcp");
  // The list must match exactly, so a new flag of vn mcp has to be added here too.
  EXPECT_THAT(doc["commands"][0]["flags"].get<std::vector<std::string>>(),
              ElementsAre("--slice"));
  r = box_.Vn({"--help"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // The search for the mcp entry starts at this heading, so an entry listed before it does not
  // count. The newline and two spaces in the pattern match the start of an entry line and not a
  // mention of mcp inside other text.
  const size_t group = r.out.find("Accounts, Slices & Automations:");
  ASSERT_NE(group, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n  mcp ", group), std::string::npos) << r.out;
}

TEST_F(McpTest, TraceAndWorkspaceDefault) {
  // This file is what makes work/ws a workspace of acme/app for the call below. It is the only
  // place the slice can come from, as the --slice given there is blank.
  box_.WriteFile("work/ws/.vn/slice.json",
                 json{{"account", "acme"},
                      {"slice", "app"},
                      {"included_paths", {"/acme/app"}}}
                     .dump());
  const auto trace = box_.Path("trace.jsonl");
  // A --slice of nothing but spaces counts as not given, so the slice comes from the workspace in
  // the current folder. The relative README.md then resolves to /acme/app/README.md, whose seeded
  // content is expected back.
  RunResult r = box_.Vn(
      {"mcp", "--slice", "   "},
      {.stdin_data = Lines(
           {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"read_file","arguments":{"path":"README.md"}}})"}),
       .cwd = "ws",
       .env = {{"VN_TRACE", trace.string()}}});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  std::vector<json> got = Replies(r);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["result"]["structuredContent"]["content"],
            "# app\nTODO: more\n");
  std::string lines = box_.ReadFile(trace);
  EXPECT_THAT(lines, HasSubstr(R"("tool":"read_file")"));
  EXPECT_THAT(lines, HasSubstr(R"("ok":true)"));
}

// A call the server accepts and never answers ends at the deadline of its
// kind as one tool error naming the call and the server; the session goes on.
// A path of 70 KB is answered too, although the server's message naming it
// is over 64 KiB.
TEST_F(McpTest, AStalledCallIsOneToolErrorAndTheSessionGoesOn) {
  box_.SetEnv("VN_CALL_TIMEOUT_SCALE", "0.05");  // reads: 1.5 s
  // The prefix has 10 characters, which makes a path of 70010 bytes. That is above 64 KiB (65536),
  // so a server message that repeats the path is above it too.
  const std::string long_path = "/acme/app/" + std::string(70000, 'p');
  // The fault makes the first GetRef stall, so the first read_file (answer 2) runs into its
  // deadline. The identical read after it (answer 3) has to succeed in the same session, which
  // shows that the timeout cost one call and not the connection.
  json steps = json::array({
      {{"control", "fault"},
       {"body", {{"method", "RepositoryService/GetRef"}, {"stall", true}}}},
      {{"tool", "read_file"}, {"args", {{"path", "README.md"}}}},
      {{"tool", "read_file"}, {"args", {{"path", "README.md"}}}},
      {{"tool", "read_file"}, {"args", {{"path", long_path}}}},
      {{"tool", "blame"}, {"args", {{"path", long_path}}}},
  });
  auto start = std::chrono::steady_clock::now();
  std::vector<json> a = Client(steps);
  // A read's deadline of 1.5 s at scale 0.05 is 30 s unscaled. If the scale were ignored, the
  // stalled call alone would use up this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_EQ(a.size(), steps.size() + 1);
  EXPECT_EQ(a[1]["status"], 200) << a[1].dump();

  ASSERT_EQ(a[2].value("isError", false), true) << a[2].dump();
  const json& late = a[2]["structuredContent"]["error"];
  EXPECT_EQ(late["code"], "deadlineexceeded") << late.dump();
  // The message is compared word for word, including the scaled deadline, so a change of the scale
  // set above has to be made here as well.
  EXPECT_EQ(late["message"], "request timed out: the server at " +
                                 server_->grpc_address() +
                                 " did not answer RepositoryService/GetRef "
                                 "within 1.5s");
  EXPECT_THAT(late.value("hint", ""), HasSubstr("VN_CALL_TIMEOUT_SCALE"));
  EXPECT_EQ(late["retriable"], true);

  EXPECT_FALSE(a[3].value("isError", false)) << a[3].dump();
  EXPECT_EQ(a[3]["structuredContent"]["content"], "# app\nTODO: more\n");
  // Answers 4 and 5 are the read and the blame of the long path. Failure output is cut to 300
  // characters because an answer that repeats the path could otherwise fill the log with 70 KB.
  for (size_t i : {4u, 5u}) {
    ASSERT_EQ(a[i].value("isError", false), true) << a[i].dump().substr(0, 300);
    EXPECT_EQ(a[i]["structuredContent"]["error"]["code"], "notfound")
        << a[i].dump().substr(0, 300);
  }
  // The server's not-found of the blame reaches the caller cut short.
  EXPECT_THAT(a[5]["structuredContent"]["error"].value("message", ""),
              ::testing::EndsWith("[message truncated]"));
}

TEST_F(McpTest, EveryToolThroughTheReferenceClient) {
  // Steps 14 to 18 follow one changeset through create, update, validate, get and submit, so their
  // order cannot change. The update expects patchset 1, which the create made, and leaves patchset
  // 2 for the steps behind it.
  json steps = json::array({
      {{"list", true}},
      {{"ping", true}},
      {{"tool", "read_file"},
       {"args", {{"path", "main.go"}, {"start_line", 3}, {"end_line", 3}}}},
      {{"tool", "list_directory"}, {"args", {{"recursive", true}}}},
      {{"tool", "search"}, {"args", {{"pattern", "TODO"}}}},
      {{"tool", "codebase_map"}, {"args", json::object()}},
      {{"tool", "search_code"}, {"args", {{"query", "hello"}}}},
      {{"tool", "find_symbols"}, {"args", {{"query", "hello"}}}},
      {{"tool", "go_to_definition"},
       {"args", {{"path", "main.go"}, {"line", 5}, {"col", 15}}}},
      {{"tool", "symbol_hover"},
       {"args", {{"path", "main.go"}, {"line", 5}, {"col", 15}}}},
      {{"tool", "find_references"}, {"args", {{"symbol", "Hello"}}}},
      {{"tool", "history"}, {"args", json::object()}},
      {{"tool", "blame"}, {"args", {{"path", "main.go"}}}},
      {{"tool", "create_changeset"},
       {"args",
        {{"title", "Rename"},
         {"edits",
          {{{"op", "move"}, {"from", "old.txt"}, {"path", "new.txt"}}}}}}},
      {{"tool", "update_changeset"},
       {"args",
        {{"changeset", "${14.changeset}"},
         {"expected_patchset", 1},
         {"edits",
          {{{"op", "write"}, {"path", "more.txt"}, {"content", "m\n"}}}}}}},
      {{"tool", "validate_changeset"},
       {"args", {{"changeset", "${14.changeset_id}"}}}},
      {{"tool", "get_changeset"},
       {"args", {{"changeset", "${14.changeset_id}"}}}},
      {{"tool", "submit_changeset"},
       {"args", {{"changeset", "${14.changeset_id}"}}}},
      {{"tool", "get_stack"}, {"args", json::object()}},
      {{"tool", "restack"}, {"args", {{"changeset", "${14.changeset_id}"}}}},
      {{"tool", "submit_stack"},
       {"args", {{"changeset", "${14.changeset_id}"}}}},
  });
  std::vector<json> a = Client(steps);
  ASSERT_EQ(a.size(), steps.size() + 1);
  EXPECT_EQ(a[0]["serverVersion"]["name"], "vornwell");
  // Pins the length of the instructions text, so any edit that changes its size has to update this
  // number.
  EXPECT_EQ(a[0]["instructions"].get<std::string>().size(), 669u);

  // tools/list: the 19 tools in order, word for word.
  std::ifstream f("testdata/mcp_tools.json");
  json want = json::parse(f);
  // Array order counts in this comparison and key order inside an object does not. A tool added,
  // reworded or moved needs the same change in testdata/mcp_tools.json, which is found relative to
  // the current directory.
  EXPECT_EQ(a[1]["tools"], want);
  EXPECT_EQ(a[2], json::object());

  // Reports a tool error or a client error under the step's number, then hands back the structured
  // content. It returns a reference into the answers, which stays valid because the vector is not
  // resized afterwards.
  auto ok = [&](size_t i) -> const json& {
    EXPECT_FALSE(a[i].value("isError", false)) << i << ": " << a[i].dump();
    EXPECT_FALSE(a[i].contains("clientError")) << i << ": " << a[i].dump();
    return a[i]["structuredContent"];
  };
  // start_line and end_line are both 3: lines count from 1 and the end is included, so exactly the
  // third line of main.go comes back, with its newline.
  EXPECT_EQ(ok(3)["content"], "func Hello() string { return \"hi\" }\n");
  // The seed gives at least six entries: its five files and the folder lib.
  EXPECT_GE(ok(4)["entries"].size(), 6u);
  EXPECT_EQ(ok(5)["matches"][0]["path"], "/acme/app/README.md");
  EXPECT_GE(ok(6)["directories"].size(), 2u);
  EXPECT_EQ(ok(7)["matches"].size(), 2u);
  EXPECT_EQ(ok(8)["symbols"][0]["name"], "Hello");
  EXPECT_EQ(ok(9)["symbol"], "Hello");
  EXPECT_TRUE(ok(10).contains("total_references"));
  // Hello appears just twice in the seeded files, so the definition is counted among the
  // references along with the call.
  EXPECT_EQ(ok(11)["references"].size(), 2u);
  EXPECT_GE(ok(12)["commits"].size(), 1u);
  // The file has been written only once, by the seed, so one range covers all its lines.
  EXPECT_EQ(ok(13)["ranges"].size(), 1u);
  EXPECT_EQ(ok(14)["status"], "draft");
  EXPECT_EQ(ok(15)["patchset"], 2);
  // Still 2 after the validate step in between, so validating a changeset adds no patchset.
  EXPECT_EQ(ok(16)["mode"], "changeset");
  EXPECT_EQ(ok(17)["patchset"], 2);
  EXPECT_EQ(ok(18)["status"], "submitted");
  EXPECT_TRUE(ok(19)["stacks"].is_array());
  // A changeset in no tree has no stack to restack or submit.
  EXPECT_EQ(a[20]["structuredContent"]["error"]["code"], "stack_required");
  EXPECT_EQ(a[21]["structuredContent"]["error"]["code"], "stack_required");
}

TEST_F(McpTest, ChangesetRoundsThroughTheReferenceClient) {
  // Builds an edit that swaps old_text for new_text in a file. The old text has to be present in
  // the version the edit is applied to, which is how the steps below tell overlay from replace.
  auto patch = [](std::string path, std::string from, std::string to) {
    return json{{"op", "patch"},
                {"path", path},
                {"replacements", {{{"old_text", from}, {"new_text", to}}}}};
  };
  // Three ways of naming the expected patchset are used: the string "1", a patchset id and the
  // number 1. By step 4 the changeset is at its third patchset, so the 1 given there is out of
  // date. Step 11 clears the required check again; otherwise the tree made after it would be held
  // up as the first changeset was.
  json steps = json::array({
      // 1: every operation in one changeset.
      {{"tool", "create_changeset"},
       {"args",
        {{"title", "All ops"},
         {"edits",
          {{{"op", "write"}, {"path", "docs/new.md"}, {"content", "new\n"}},
           patch("run.sh", "hi", "ho"),
           {{"op", "delete"}, {"path", "README.md"}},
           {{"op", "move"}, {"from", "old.txt"}, {"path", "moved.txt"}},
           {{"op", "copy"}, {"from", "lib/util.go"}, {"path", "lib/copy.go"}},
           {{"op", "mkdir"}, {"path", "empty"}}}}}}},
      // 2, 3: overlay keeps earlier edits; replace sends only the new ones.
      {{"tool", "update_changeset"},
       {"args",
        {{"changeset", "${1.changeset_id}"},
         {"expected_patchset", "1"},
         {"edits", {patch("docs/new.md", "new", "newer")}}}}},
      {{"tool", "update_changeset"},
       {"args",
        {{"changeset", "${1.changeset_id}"},
         {"mode", "replace"},
         {"expected_patchset", "${2.patchset_id}"},
         {"edits", {patch("run.sh", "hi", "hey")}}}}},
      // 4: a stale expectation.
      {{"tool", "update_changeset"},
       {"args",
        {{"changeset", "${1.changeset_id}"},
         {"expected_patchset", 1},
         {"edits", {patch("run.sh", "hi", "x")}}}}},
      // 5: a bad hooks file, as a dry run.
      {{"tool", "validate_changeset"},
       {"args",
        {{"edits",
          {{{"op", "write"},
            {"path", ".vornwell/hooks.yaml"},
            {"content", "version: 1\nhooks: [\n"}}}}}}},
      // 6-8: a required check without a result blocks the submit; with a
      // passing result it lands.
      {{"control", "submit-policy"},
       {"body", {{"slice", "acme/app"}, {"required_checks", {"ci"}}}}},
      {{"tool", "submit_changeset"},
       {"args", {{"changeset", "${1.changeset_id}"}}}},
      {{"control", "check-result"},
       {"body",
        {{"changeset", "${1.changeset_id}"},
         {"check", "ci"},
         {"status", "passed"}}}},
      {{"tool", "submit_changeset"},
       {"args", {{"changeset", "${1.changeset_id}"}}}},
      {{"tool", "read_file"}, {"args", {{"path", "run.sh"}}}},
      // 11-13: a tree of three.
      {{"control", "submit-policy"},
       {"body", {{"slice", "acme/app"}, {"required_checks", json::array()}}}},
      {{"tool", "create_changeset"},
       {"args",
        {{"title", "one"},
         {"edits",
          {{{"op", "write"}, {"path", "t1.txt"}, {"content", "1\n"}}}}}}},
      {{"tool", "create_changeset"},
       {"args",
        {{"title", "two"},
         {"parent_changeset", "${12.changeset}"},
         {"edits",
          {{{"op", "write"}, {"path", "t2.txt"}, {"content", "2\n"}}}}}}},
      {{"tool", "create_changeset"},
       {"args",
        {{"title", "three"},
         {"parent_changeset", "${13.changeset}"},
         {"edits",
          {{{"op", "write"}, {"path", "t3.txt"}, {"content", "3\n"}}}}}}},
      {{"tool", "get_stack"}, {"args", {{"changeset", "${14.changeset_id}"}}}},
      {{"tool", "restack"}, {"args", {{"stack", "${14.stack_id}"}}}},
      {{"tool", "submit_stack"},
       {"args", {{"changeset", "${12.changeset_id}"}}}},
      {{"tool", "read_file"}, {"args", {{"path", "t3.txt"}}}},
  });
  std::vector<json> a = Client(steps);
  ASSERT_EQ(a.size(), steps.size() + 1);
  // Returns a copy, with an empty object in place of a missing result, so a step without
  // structured content is reported by its number and the checks after it still run.
  auto sc = [&](size_t i) {
    EXPECT_TRUE(a[i].contains("structuredContent")) << i << ": " << a[i].dump();
    return a[i].value("structuredContent", json::object());
  };

  EXPECT_EQ(sc(1)["status"], "draft") << a[1].dump();
  EXPECT_THAT(
      sc(1)["changed_paths"].get<std::vector<std::string>>(),
      ::testing::IsSupersetOf({"/acme/app/docs/new.md", "/acme/app/run.sh",
                               "/acme/app/README.md", "/acme/app/moved.txt",
                               "/acme/app/lib/copy.go"}));
  EXPECT_EQ(sc(2)["mode"], "overlay");
  // Step 2 edits only docs/new.md, a file that exists just in the changeset. Finding run.sh among
  // the changed paths proves that the edits of step 1 were kept.
  EXPECT_THAT(sc(2)["changed_paths"].get<std::vector<std::string>>(),
              ::testing::Contains("/acme/app/run.sh"));
  EXPECT_EQ(sc(3)["mode"], "replace");
  // After replace, run.sh is the only path left; the other edits of steps 1 and 2 are gone.
  EXPECT_THAT(sc(3)["changed_paths"].get<std::vector<std::string>>(),
              ElementsAre("/acme/app/run.sh"));
  EXPECT_EQ(sc(4)["error"]["code"], "patchset_mismatch");
  EXPECT_EQ(sc(5)["valid"], false);
  EXPECT_EQ(sc(5)["config_validation"]["files"][0]["kind"], "hooks");
  // A missing check result is reported as a status that names the check, not as a tool error. The
  // same submit goes through at step 9, once step 8 has recorded the result.
  EXPECT_EQ(sc(7)["status"], "blocked");
  EXPECT_EQ(sc(7)["waiting_for_check"], "ci");
  EXPECT_EQ(sc(9)["status"], "submitted") << a[9].dump();
  EXPECT_EQ(sc(9)["reflection_suggested"], true);
  // The first patchset turned "hi" into "ho", yet step 3 could still find "hi", because replace
  // starts from the base file and not from the earlier edits. The landed text is therefore "echo
  // hey", and the "x" of the refused step 4 appears nowhere.
  EXPECT_EQ(sc(10)["content"], "echo hey\n");

  EXPECT_EQ(sc(14)["parent_changeset"], sc(13)["changeset"]);
  EXPECT_EQ(sc(15)["entries"].size(), 3u) << a[15].dump();
  EXPECT_EQ(sc(16)["stack_id"], sc(14)["stack_id"]);
  // Step 17 names only the bottom changeset of the tree, and three results come back. The read
  // after it finds t3.txt, which belongs to the topmost one, so the whole tree has landed.
  EXPECT_EQ(sc(17)["results"].size(), 3u) << a[17].dump();
  EXPECT_EQ(sc(18)["content"], "3\n");
}

// An edit that lays a file where a folder stands would replace the folder
// and the files in it, and a folder moved or copied onto a file the file:
// create_changeset refuses either before making anything,
// validate_changeset reports it, and the folder is replaced only when an
// edit deletes it first.
TEST_F(McpTest, AnEditNeverReplacesAFolder) {
  // Every create asks to be submitted at once. An edit that slipped past the refusal would
  // therefore land, and the reads further down would show it.
  auto create = [](json edits) {
    return json{{"tool", "create_changeset"},
                {"args",
                 {{"title", "onto lib"},
                  {"submit", true},
                  {"edits", std::move(edits)}}}};
  };
  const json write_lib = {{"op", "write"}, {"path", "lib"}, {"content", "x"}};
  const json lib_onto_readme = {
      {"op", "move"}, {"from", "lib"}, {"path", "README.md"}};
  // The read of lib/util.go (step 10) has to come after the refused edits and before step 11,
  // which deletes lib: it is the proof that the refusals left the folder alone.
  json steps = json::array({
      create({write_lib}),
      create({{{"op", "move"}, {"from", "old.txt"}, {"path", "lib"}}}),
      create({{{"op", "copy"}, {"from", "main.go"}, {"path", "lib"}}}),
      // A folder the same edits make is in the way too.
      create({{{"op", "write"}, {"path", "docs/a.md"}, {"content", "a"}},
              {{"op", "write"}, {"path", "docs"}, {"content", "d"}}}),
      {{"tool", "validate_changeset"}, {"args", {{"edits", {write_lib}}}}},
      // A folder moved or copied onto a file would replace the file.
      create({lib_onto_readme}),
      create({{{"op", "copy"}, {"from", "lib"}, {"path", "README.md"}}}),
      create({{{"op", "write"}, {"path", "new/a.md"}, {"content", "a"}},
              {{"op", "move"}, {"from", "new"}, {"path", "README.md"}}}),
      {{"tool", "validate_changeset"},
       {"args", {{"edits", {lib_onto_readme}}}}},
      {{"tool", "read_file"}, {"args", {{"path", "lib/util.go"}}}},
      create({{{"op", "delete"}, {"path", "lib"}}, write_lib}),
      {{"tool", "read_file"}, {"args", {{"path", "lib"}}}},
      {{"tool", "read_file"}, {"args", {{"path", "README.md"}}}},
  });
  std::vector<json> a = Client(steps);
  ASSERT_EQ(a.size(), steps.size() + 1);
  auto sc = [&](size_t i) { return a[i].value("structuredContent", json()); };
  const std::string hint_end =
      "; to replace the folder, remove it first with a delete edit of "
      "/acme/app/lib before this one.";
  const std::string file_hint =
      "To keep the file, give the folder a path that is free; to replace the "
      "file, remove it first with a delete edit of /acme/app/README.md before "
      "this one.";
  // One refused create: the step it was, and the error expected of it. An empty hint means that
  // the hint is not compared.
  struct Refused {
    size_t step;
    std::string code;
    std::string message;
    std::string hint;
  };
  const std::string folder = "is_a_folder";
  const std::string file = "is_a_file";
  // Edits are numbered from 1 within their call. In steps 4 and 8 the first edit is fine and the
  // second clashes, so the message says "edit 2". In step 4 the one file in docs is the one that
  // the first edit of the same call writes.
  for (const Refused& r : std::vector<Refused>{
           {1, folder, "edit 1: /acme/app/lib is a folder holding 1 file",
            "To put a file inside the folder, name it: /acme/app/lib/<name>" +
                hint_end},
           {2, folder, "edit 1: /acme/app/lib is a folder holding 1 file",
            "To put it inside the folder, use /acme/app/lib/old.txt" +
                hint_end},
           {3, folder, "edit 1: /acme/app/lib is a folder holding 1 file",
            "To put it inside the folder, use /acme/app/lib/main.go" +
                hint_end},
           {4, folder, "edit 2: /acme/app/docs is a folder holding 1 file", ""},
           {6, file, "edit 1: /acme/app/README.md is a file", file_hint},
           {7, file, "edit 1: /acme/app/README.md is a file", file_hint},
           {8, file, "edit 2: /acme/app/README.md is a file", file_hint}}) {
    SCOPED_TRACE(r.step);
    json e = sc(r.step)["error"];
    EXPECT_EQ(e["code"], r.code) << a[r.step].dump();
    EXPECT_EQ(e["message"], r.message);
    if (!r.hint.empty()) {
      EXPECT_EQ(e["hint"], r.hint);
    }
  }
  // The dry runs answer with valid set to false and a list of edit errors, where create_changeset
  // fails with a single error. Code and message are the same in both.
  for (size_t step : {5, 9}) {
    EXPECT_EQ(sc(step)["valid"], false) << a[step].dump();
  }
  EXPECT_EQ(sc(5)["edit_errors"][0]["code"], "is_a_folder");
  EXPECT_EQ(sc(5)["edit_errors"][0]["message"],
            "edit 1: /acme/app/lib is a folder holding 1 file");
  EXPECT_EQ(sc(9)["edit_errors"][0]["code"], "is_a_file");
  EXPECT_EQ(sc(9)["edit_errors"][0]["message"],
            "edit 1: /acme/app/README.md is a file");
  // Nothing was made or landed by the refused edits; a delete first lets
  // the file take the folder's place.
  EXPECT_EQ(sc(10)["content"], "package lib\n\nconst Limit = 3\n");
  EXPECT_EQ(sc(11)["status"], "submitted") << a[11].dump();
  EXPECT_EQ(sc(12)["content"], "x") << a[12].dump();
  EXPECT_EQ(sc(13)["content"], "# app\nTODO: more\n") << a[13].dump();
  auto made = server_->Control("changesets");
  ASSERT_TRUE(made);
  // Seven creates were refused and two calls only validated, so the one changeset on the server is
  // that of step 11. Asking the server directly also catches a draft that no tool answer
  // mentioned.
  EXPECT_EQ((*made)["changesets"].size(), 1u) << made->dump();
}

// An update that loses the race with a sync or another client (the server
// holds a newer patchset by the time the update comes) is refused as every
// other refusal is: what happened, that nothing was updated, what to call.
TEST_F(McpTest, AnUpdateThatLosesARaceSaysWhatToDo) {
  // The changeset is made in a session of its own, so that the fault can be set on the server
  // between the create and the update.
  std::vector<json> made = Client(json::array(
      {{{"tool", "create_changeset"},
        {"args",
         {{"title", "race"},
          {"edits",
           {{{"op", "write"}, {"path", "a.txt"}, {"content", "a"}}}}}}}}));
  ASSERT_EQ(made.size(), 2u);
  const std::string id =
      made[1].value("structuredContent", json()).value("changeset_id", "");
  ASSERT_FALSE(id.empty()) << made[1].dump();
  // No second client really updates the changeset: the fault has the server refuse the next
  // UpdateChangeset, once, as it would after losing such a race.
  ASSERT_TRUE(server_->Control(
      "fault", {{"method", "ChangesetService/UpdateChangeset"},
                {"code", "FailedPrecondition"},
                {"message",
                 "changeset has another current patchset; read it "
                 "again"},
                {"times", 1}}));
  // The update names no expected_patchset, so the refusal can only come from the server's answer.
  // It gets the code changeset_changed, unlike the patchset_mismatch given for an expectation that
  // is out of date.
  std::vector<json> a = Client(json::array(
      {{{"tool", "update_changeset"},
        {"args",
         {{"changeset", id},
          {"edits",
           {{{"op", "write"}, {"path", "a.txt"}, {"content", "b"}}}}}}}}));
  ASSERT_EQ(a.size(), 2u);
  json e = a[1].value("structuredContent", json()).value("error", json());
  EXPECT_EQ(e.value("code", ""), "changeset_changed") << a[1].dump();
  EXPECT_THAT(e.value("message", ""),
              HasSubstr("changed while this update was made"));
  EXPECT_THAT(e.value("message", ""), HasSubstr("nothing was updated"));
  EXPECT_THAT(e.value("hint", ""),
              HasSubstr("Call get_changeset to read the changeset as it "
                        "stands now"));
}

}  // namespace
}  // namespace vn::e2e
