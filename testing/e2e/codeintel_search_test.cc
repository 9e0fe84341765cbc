// vn search and vn codeintel through the real binary against the test server:
// the search scope chosen from the flags or the workspace, the printed matches
// and summary, and SCIP indexes uploaded, listed, resolved and deleted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "testing/e2e/harness.h"

namespace vn::e2e {
namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;

// Seeded as alice's token on the server and written into the client's config, so both sides must
// keep using the same value.
constexpr char kToken[] = "vnsess_alice-token";

// Positions in this text are repeated in ScipIndex and in the expected output, so moving a line or
// a column here means changing those too.
constexpr char kMainGo[] =
    "package main\n"
    "\n"
    "func helper() int { return 1 }\n"
    "\n"
    "func main() { helper() }\n";

// ---- a hand-written SCIP index: protobuf fields by number ----
std::string Varint(uint64_t v) {
  // Emits seven bits at a time, lowest group first, with the high bit set on every byte but the
  // last. 300 becomes 0xAC 0x02: the low bits 0x2C with 0x80 added, then 300 >> 7 = 2. Zero skips
  // the loop and still yields one byte.
  std::string out;
  while (v >= 0x80) {
    out += static_cast<char>(v | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
  return out;
}
// Wire type 2, length-delimited: key, byte count, then the bytes. It serves strings, nested
// messages and packed integers alike, so messages are built from the inside out. Field 1 has the
// key 1 << 3 | 2 = 0x0A.
std::string Field(int number, std::string_view bytes) {
  return Varint(static_cast<uint64_t>(number) << 3 | 2) + Varint(bytes.size()) +
         std::string(bytes);
}
// Wire type 0, a bare integer with no length, so field 3 has the key 3 << 3 = 0x18.
std::string VarintField(int number, uint64_t v) {
  return Varint(static_cast<uint64_t>(number) << 3) + Varint(v);
}
std::string Occurrence(int line, int start, int end, std::string_view symbol,
                       int roles) {
  // A three-number range stays on one line: line, start column, end column, all 0-based with the
  // end excluded. The numbers are packed into a single length-delimited field.
  std::string range = Varint(line) + Varint(start) + Varint(end);
  // Zero is the proto3 default, so a plain reference leaves the roles field out; role 1 marks a
  // definition.
  return Field(1, range) + Field(2, symbol) +
         (roles != 0 ? VarintField(3, roles) : "");
}
// main.go: helper defined on line 3 and called on line 5 (0-based 2 and 4).
std::string ScipIndex() {
  constexpr std::string_view kSym = "scip-go gomod app v1 `main`/helper().";
  std::string tool = Field(1, "scip-go") + Field(2, "0.4.0");
  std::string metadata = Field(2, tool);
  // Field 3 is the documentation and field 6 the display name; resolve prints both, the name as
  // its heading.
  std::string symbol = Field(1, kSym) + Field(3, "```go\nfunc helper() int\n```") +
                       Field(6, "helper");
  // In "func helper" the name fills columns 5 up to 11, and in "func main() { helper() }" columns
  // 14 up to 20. The commands print these 1-based, as 3:6 and 5:15.
  std::string doc = Field(1, "server/main.go") +
                    Field(2, Occurrence(2, 5, 11, kSym, 1)) +
                    Field(2, Occurrence(4, 14, 20, kSym, 0)) + Field(3, symbol);
  return Field(1, metadata) + Field(2, doc);
}

// Each test gets a fresh sandbox and server, so recorded requests, uploaded indexes and injected
// faults do not carry over between tests.
class CodeSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeServerProcess::Options o;
    // The braces decide the JSON shape: a list of pairs that each start with a string becomes an
    // object, and one more pair of braces around it makes an array. Thus files is an object keyed
    // by path, while users and slices are arrays of objects.
    o.seed = {
        {"users", {{{"username", "alice"}, {"token", kToken}}}},
        {"files",
         {{"/alice/app/server/main.go", kMainGo},
          {"/alice/app/README.md", "The helper is documented here.\n"},
          {"/alice/app/vendor/lib.go", "func helper() {}\n"},
          {"/alice/docs/notes.md", "a helper in the docs\n"}}},
        {"slices",
         {{{"account", "alice"},
           {"name", "app"},
           {"included_paths", {"/alice/app"}}},
          {{"account", "alice"},
           {"name", "both"},
           {"included_paths", {"/alice/app", "/alice/docs"}}}}}};
    auto s = FakeServerProcess::Start(box_, o);
    // A fatal failure here makes gtest skip the test body, so no test runs with a null server_.
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    box_.UseServer(*server_);
    box_.WriteFile(box_.home() / ".vornwell/config.json",
                   json{{"server_addr", server_->grpc_address()},
                        {"token", kToken}}
                       .dump());
    // Marks ws as a workspace of alice/app. Tests that run with cwd "ws" pick up this slice when
    // no scope flag is given.
    box_.WriteFile("work/ws/.vn/slice.json",
                   json{{"account", "alice"},
                        {"slice", "app"},
                        {"included_paths", {"/alice/app"}}}
                       .dump());
  }

  // The requests the server received for a method, oldest first.
  std::vector<json> Requests(const std::string& method) const {
    std::vector<json> out;
    auto c = server_->Control("calls", {{"method", method}});
    EXPECT_TRUE(c) << c.error().Text();
    // The failure is already recorded above; returning early avoids reading a result that is not
    // there. A caller then sees an empty list, the same as when no request arrived.
    if (!c) return out;
    for (const auto& call : (*c)["calls"])
      for (const auto& r : call["requests"]) out.push_back(r);
    return out;
  }
  json LastRequest(const std::string& method) const {
    auto all = Requests(method);
    // With no request this is a JSON null. Indexing it gives null, so a comparison fails cleanly,
    // but value() on it throws.
    return all.empty() ? json() : all.back();
  }

  Sandbox box_;
  // Declared after box_ and therefore destroyed first, so the server object is gone before the
  // sandbox it was started with.
  std::unique_ptr<FakeServerProcess> server_;
};

TEST_F(CodeSearchTest, ScopeComesFromTheFlagsOrTheWorkspace) {
  struct Case {
    std::vector<std::string> args;
    std::string cwd;
    json slice;  // expected request slice, null for none
    std::string account;
  };
  // An explicit flag wins over the workspace, and without either the request carries no slice. The
  // account is expected in lower case. In the last case a blank --slice counts as not given, since
  // otherwise it would clash with --all.
  const Case cases[] = {
      {{"search", "helper"}, "ws", {{"account", "alice"}, {"slice", "app"}}, ""},
      {{"search", "helper"}, "", nullptr, ""},
      {{"search", "helper", "--all"}, "ws", nullptr, ""},
      {{"search", "helper", "--slice", "alice/both"}, "",
       {{"account", "alice"}, {"slice", "both"}}, ""},
      {{"search", "helper", "--account", "Alice"}, "ws", nullptr, "alice"},
      {{"search", "helper", "--slice", "  ", "--all"}, "ws", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunOptions ro;
    ro.cwd = c.cwd;
    RunResult r = box_.Vn(c.args, ro);
    ASSERT_TRUE(Succeeded(r)) << Describe(r);
    json req = LastRequest("SearchCode");
    // An absent key reads as null, which is what the nullptr cases compare equal to.
    EXPECT_EQ(req.value("slice", json()), c.slice);
    EXPECT_EQ(req.value("account", ""), c.account);
    EXPECT_EQ(req["query"], "helper");
    // None of the cases passes --limit, so this pins the default.
    EXPECT_EQ(req["max_results"], 50);
  }
}

TEST_F(CodeSearchTest, MatchesAndSummaryAsTextAndJSON) {
  RunOptions ro;
  ro.cwd = "ws";
  // Upper case on purpose: matching ignores case unless --case-sensitive is given.
  RunResult r = box_.Vn({"search", "HELPER"}, ro);
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // The file under vendor also contains helper and lies inside the slice, yet it is expected to be
  // left out; docs/notes.md lies outside the slice. Columns are 1-based, so "helper" after "The "
  // is at 5.
  EXPECT_EQ(r.out,
            "/alice/app/README.md:1:5: The helper is documented here.\n"
            "/alice/app/server/main.go:3:6: func helper() int { return 1 }\n"
            "/alice/app/server/main.go:5:15: func main() { helper() }\n");
  // The summary goes to stderr, which keeps stdout to match lines alone for piping.
  EXPECT_EQ(r.err, "3 match(es) [fake-scan]\n");

  // Case-sensitive, a glob, and a limit that truncates.
  r = box_.Vn({"search", "helper", "--case-sensitive", "--glob", "*.go",
               "--limit", "1"},
              ro);
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // The glob drops README.md and leaves two hits in main.go. The limit keeps the first, and the
  // summary says that more were cut off.
  EXPECT_EQ(r.out, "/alice/app/server/main.go:3:6: func helper() int { return 1 }\n");
  EXPECT_EQ(r.err, "1 match(es) (truncated) [fake-scan]\n");

  // The spaces around the query are significant and must reach the server and the JSON output
  // untrimmed.
  r = box_.Vn({"search", " nothing like it ", "--json"}, ro);
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json j = json::parse(r.out);
  EXPECT_EQ(j["query"], " nothing like it ");
  // No matches still gives an empty array, so a reader of the JSON can loop over it without a null
  // check.
  EXPECT_EQ(j["matches"], json::array());
  EXPECT_FALSE(j.contains("truncated"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(LastRequest("SearchCode")["query"], " nothing like it ");

  r = box_.Vn({"search", "nothing like it"}, ro);
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "no matches\n");

  // Structured output names the slice of each match.
  r = box_.Vn({"search", "helper", "--slice", "alice:app", "--json"});
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  j = json::parse(r.out);
  ASSERT_EQ(j["matches"].size(), 3u);
  EXPECT_EQ(j["matches"][0]["slice"], "alice:app");
}

TEST_F(CodeSearchTest, RefusalsBeforeAnyConnectionAndServerErrors) {
  RunResult r = box_.Vn({"search", "x", "--slice", "alice/app", "--account",
                         "alice", "--json"});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("pass at most one of --slice, --account, or --all"));
  r = box_.Vn({"search"});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("expected 1 argument(s), got 0"));
  // Has to come before the fault step, whose search is meant to reach the server.
  EXPECT_TRUE(Requests("SearchCode").empty());

  ASSERT_TRUE(server_->Control(
      "fault", {{"method", "RepositoryService/SearchCode"}, {"code", "UNIMPLEMENTED"}}));
  r = box_.Vn({"search", "x", "--all"});
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_THAT(r.err,
              HasSubstr("this server does not support RepositoryService.SearchCode"));
  EXPECT_THAT(r.err, HasSubstr("Upgrade the server."));
  EXPECT_EQ(r.out, "");
}

TEST_F(CodeSearchTest, CodeIntelIndexesUploadListResolveDelete) {
  box_.WriteFile("index.scip", ScipIndex());
  RunOptions ro;
  ro.cwd = "ws";
  ro.env["VORNWELL_COMMIT"] = "";
  RunResult r = box_.Vn({"codeintel", "upload", box_.Path("index.scip").string(),
                         "--json"},
                        ro);
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json up = json::parse(r.out);
  EXPECT_EQ(up["slice"], "alice/app");
  EXPECT_EQ(up["indexer_name"], "scip-go");
  EXPECT_EQ(up["indexer_version"], "0.4.0");
  // The index holds one document with one symbol record and two occurrences, the definition and
  // the call.
  EXPECT_EQ(up["document_count"], 1);
  EXPECT_EQ(up["symbol_count"], 1);
  EXPECT_EQ(up["occurrence_count"], 2);
  // A plain index travels as one gzip stream.
  std::string sent = LastRequest("UploadCodeIntelIndex")["scip_data"];
  // Two characters cover 12 bits, 0x1f8, which split into 7 and 56, or H and 4. A third character
  // would also depend on the byte after the gzip magic.
  EXPECT_EQ(sent.substr(0, 2), "H4");  // base64 of 0x1f 0x8b
  EXPECT_EQ(LastRequest("UploadCodeIntelIndex")["slice"],
            (json{{"account", "alice"}, {"slice", "app"}}));

  r = box_.Vn({"codeintel", "list"}, ro);
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_THAT(r.out, HasSubstr(up["id"].get<std::string>() + "\t"));
  EXPECT_THAT(r.out, HasSubstr("\tscip-go@0.4.0\t1 files\t1 symbols\t"));

  // A relative path lands below the slice's only included path.
  r = box_.Vn({"codeintel", "resolve", "server/main.go:5:16"}, ro);
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json req = LastRequest("ResolveSymbol");
  EXPECT_EQ(req["path"], "/alice/app/server/main.go");
  EXPECT_EQ(req["line"], 5);
  EXPECT_EQ(req["col"], 16);
  // The definition is counted among the references, hence 2 of 2. The index holds no source lines,
  // so the code shown beside each position has to come from the seeded file.
  EXPECT_EQ(r.out,
            "helper () [precise]\n"
            "\n```go\nfunc helper() int\n```\n"
            "\nDefinitions:\n"
            "  /alice/app/server/main.go:3:6  func helper() int { return 1 }\n"
            "\nReferences (2 of 2):\n"
            "  /alice/app/server/main.go:3:6  func helper() int { return 1 }\n"
            "  /alice/app/server/main.go:5:15  func main() { helper() }\n");

  // Line numbers on the command line start at 1, so 0 is refused.
  r = box_.Vn({"codeintel", "resolve", "main.go:0:5"}, ro);
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("invalid line number in \"main.go:0:5\""));

  r = box_.Vn({"codeintel", "delete", up["id"].get<std::string>()}, ro);
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  EXPECT_EQ(r.out, "deleted codeintel index " + up["id"].get<std::string>() + "\n");
  r = box_.Vn({"codeintel", "list", "--json"}, ro);
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  // The upload above was the only one on this server, so deleting it must leave the list empty, in
  // JSON as an empty array.
  EXPECT_EQ(json::parse(r.out), (json{{"indexes", json::array()}}));
  r = box_.Vn({"codeintel", "list"}, ro);
  EXPECT_EQ(r.out, "no codeintel indexes uploaded\n");

  r = box_.Vn({"codeintel", "delete", "scip_missing"}, ro);
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_EQ(r.out, "");

  // Kept for last, because the steps above need a working list call.
  ASSERT_TRUE(server_->Control(
      "fault", {{"method", "CodeIntelService/ListCodeIntelIndexes"},
                {"code", "UNIMPLEMENTED"}}));
  r = box_.Vn({"codeintel", "list"}, ro);
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("this server does not support CodeIntelService"));
}

TEST_F(CodeSearchTest, CodeIntelUploadRefusalsAndCommitChoice) {
  RunOptions ro;
  ro.cwd = "ws";
  box_.WriteFile("empty.scip", "");
  RunResult r = box_.Vn({"codeintel", "upload", box_.Path("empty.scip").string()}, ro);
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("is empty"));
  r = box_.Vn({"codeintel", "upload", "missing.scip"}, ro);
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("read missing.scip: "));
  r = box_.Vn({"codeintel", "list", "extra"}, ro);
  EXPECT_EQ(r.exit_code, 1) << Describe(r);
  EXPECT_THAT(r.err, HasSubstr("unexpected arguments: extra"));
  // Checked before the successful upload below, since Requests returns everything the server has
  // received during the test.
  EXPECT_TRUE(Requests("UploadCodeIntelIndex").empty());

  // With --no-compress the bytes go as they are; the commit comes from
  // VORNWELL_COMMIT, trimmed, when --commit is not given.
  box_.WriteFile("index.scip", ScipIndex());
  ro.env["VORNWELL_COMMIT"] = " abc ";
  r = box_.Vn({"codeintel", "upload", box_.Path("index.scip").string(),
               "--no-compress"},
              ro);
  ASSERT_TRUE(Succeeded(r)) << Describe(r);
  json req = LastRequest("UploadCodeIntelIndex");
  EXPECT_EQ(req["commit_id"], "abc");
  // The raw index starts with 0x0A, the key of field 1, whose first base64 character is C, so it
  // cannot be mistaken for gzip.
  EXPECT_NE(req["scip_data"].get<std::string>().substr(0, 2), "H4");
  EXPECT_THAT(r.out, HasSubstr("uploaded codeintel index scip_"));
  EXPECT_THAT(r.out, HasSubstr(" for alice/app @ abc (1 files, 1 symbols, 2 occurrences)\n"));
}

}  // namespace
}  // namespace vn::e2e
