/*
 * Drives the server end to end: JSON lines go into Serve through a string stream, and the reply
 * lines come back out of another. Fixture wires a Server to an output stream, a trace hook that
 * records each tool call, and a small tool table; the ServerTest cases compare reply text or
 * parsed replies against it. The last test leaves the server aside and calls DecodeArguments
 * directly, checking which keys and values a tool's arguments may have.
 */
#include "contracts/mcpserver/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "contracts/mcpserver/args.h"

namespace vn::mcpserver {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A server with two tools: "echo" answers its arguments, "fail" fails with a
// coded error, "list" answers a list.
struct Fixture {
  Server server;
  std::ostringstream out;
  std::vector<Json> traces;

  // The trace hook captures this and server.out points at a member, so a Fixture must stay where
  // it was built; the mutex inside Server already keeps it from being copied or moved.
  Fixture() {
    server.version = "v1.2.3";
    server.out = &out;
    server.trace = [this](const Json& r) { traces.push_back(r); };
    server.tools.push_back(Tool{
        .name = "echo",
        .description = "Echo.",
        .input_schema = {{"type", "object"}, {"properties", Json::object()}},
        .call = [](const Context&, std::string_view args) -> ToolResult {
          return ParseJSONText(args);
        }});
    server.tools.push_back(
        Tool{.name = "fail",
             .description = "Fail.",
             .input_schema = {{"type", "object"}},
             .call = [](const Context&, std::string_view) -> ToolResult {
               // The hint is kept apart from the message here, so the reply can show it as its own
               // key while Text() joins the two into "it broke\nhint: Do it again.".
               return FailUser("bad_thing", "it broke", "Do it again.");
             }});
    server.tools.push_back(
        Tool{.name = "list",
             .description = "List.",
             .input_schema = {{"type", "object"}},
             .call = [](const Context&, std::string_view) -> ToolResult {
               // An array, not an object, so that the envelope is also tried without
               // structuredContent; "<b>" brings in characters that the writer escapes.
               return Json::array({1, "<b>"});
             }});
  }

  // The reply lines for the input.
  std::vector<std::string> Serve(const std::string& input) {
    // Emptied first so that one Fixture can serve several inputs and return just the latest
    // replies; traces is not cleared and keeps growing.
    out.str("");
    std::istringstream in(input);
    // Serve succeeds even when every line was refused, since a bad request is answered in a reply
    // and does not end the loop.
    EXPECT_TRUE(server.Serve(Context::Background(), &in).has_value());
    std::vector<std::string> lines;
    std::istringstream replies(out.str());
    for (std::string l; std::getline(replies, l);) lines.push_back(l);
    return lines;
  }
};

TEST(ServerTest, RepliesFollowTheProtocolTable) {
  // The reply column is read in three ways: empty means nothing may be written, a text starting
  // with "-32" names just the error code, and anything else must equal the whole reply line.
  struct Case {
    std::string line;
    std::string reply;  // empty: none
  };
  // A request without an id gets no answer even when its method is unknown, but a line that cannot
  // be decoded is always answered. The vn/too-large row has id 4 and still gets null, because
  // HandleLine answers that method before it looks for the id.
  const std::vector<Case> cases = {
      {"   \t ", ""},
      {R"({"jsonrpc":"2.0","method":"ping"})", ""},
      {R"({"jsonrpc":"2.0","method":"ping","id":null})",
       R"({"jsonrpc":"2.0","id":null,"result":{}})"},
      {R"({"method":"ping","id":7})",
       R"({"jsonrpc":"2.0","id":7,"result":{}})"},
      // The id is echoed byte for byte.
      {R"({"jsonrpc":"2.0","id":1.50,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":1.50,"result":{}})"},
      {R"({"jsonrpc":"2.0","ID":"\u0041b","method":"ping"})",
       R"({"jsonrpc":"2.0","id":"\u0041b","result":{}})"},
      // The key spelt exactly wins over another spelling, wherever it is.
      {R"({"jsonrpc":"2.0","id":1,"ID":2,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"jsonrpc":"2.0","ID":2,"Id":3,"id":1,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"jsonrpc":"2.0","method":"nope"})", ""},
      {R"({"jsonrpc":"2.0","id":2,"method":"nope"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"method not found: nope"}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"notifications/initialized"})",
       R"({"jsonrpc":"2.0","id":3,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"vn/too-large"})",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"message over 67108864 bytes"}})"},
      {R"([{"jsonrpc":"2.0","id":5,"method":"ping"}])", "-32700"},
      {R"({"id":6,"method":"ping"} x)", "-32700"},
      {R"({"id":6,"method":6})", "-32700"},
      {R"(not json)", "-32700"},
      {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"zzz"}})",
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32602,"message":"no tool named zzz"}})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":5}})",
       "-32602"},
  };
  for (const Case& c : cases) {
    Fixture f;
    std::vector<std::string> got = f.Serve(c.line + "\n");
    if (c.reply.empty()) {
      EXPECT_TRUE(got.empty()) << c.line;
    } else if (c.reply.starts_with("-32")) {
      ASSERT_EQ(got.size(), 1u) << c.line;
      Json j = Json::parse(got[0]);
      EXPECT_EQ(j["error"]["code"], std::stoi(c.reply)) << c.line;
      if (c.reply == "-32700") {
        // The id is null even for {"id":6,"method":6}, where it could be read:
        // IdOfInvalidUTF8Request gives nothing for a line that is valid UTF-8.
        EXPECT_TRUE(j["id"].is_null());
        EXPECT_THAT(j["error"]["message"].get<std::string>(),
                    ::testing::StartsWith("not JSON: "));
      }
    } else {
      EXPECT_THAT(got, ElementsAre(c.reply)) << c.line;
    }
  }
}

// Invalid UTF-8 makes a request undecodable, but the reply carries the
// request's id when that can be read on its own.
TEST(ServerTest, InvalidUTF8IsRefusedWithTheRequestsId) {
  struct Case {
    std::string line;
    std::string id;  // the raw id of the reply
  };
  // The bad bytes lie outside the id in the first two rows, so it is echoed. In the third they are
  // inside "id", which wins over "ID":2, so the answer is null and not 2. The fourth id is an
  // object, and the last line lacks its closing brace, so it does not parse even once repaired.
  const std::vector<Case> cases = {
      {"{\"jsonrpc\":\"2.0\",\"id\":10,\"method\":\"tools/call\",\"params\":"
       "{\"name\":\"echo\",\"arguments\":{\"path\":\"a\xff\xfe\"}}}",
       "10"},
      {"{\"method\":\"ping\xc3\",\"id\":\"req-1\"}", "\"req-1\""},
      {"{\"method\":\"ping\",\"ID\":2,\"id\":\"x\xed\xa0\x80\"}", "null"},
      {"{\"method\":\"ping\xff\",\"id\":{\"a\":1}}", "null"},
      {"{\"method\":\"ping\xff\",\"id\":11", "null"},
  };
  for (const Case& c : cases) {
    Fixture f;
    std::vector<std::string> got = f.Serve(c.line + "\n");
    ASSERT_EQ(got.size(), 1u) << c.line;
    // Compared up to the code only, which leaves the wording of the decoder's message free.
    EXPECT_THAT(got[0],
                ::testing::StartsWith(R"({"jsonrpc":"2.0","id":)" + c.id +
                                      R"(,"error":{"code":-32700,)"))
        << c.line;
  }
}

TEST(ServerTest, InitializeChoosesAVersionAndDescribesTheServer) {
  struct Case {
    std::string params;
    std::string version;
  };
  // The params text is spliced in before the closing brace, hence its leading comma. An unknown
  // version, absent params and params of the wrong shape all fall back to the first entry of
  // kProtocolVersions, and none of them is an error.
  for (const Case& c : std::vector<Case>{
           {R"(,"params":{"protocolVersion":"2024-11-05"})", "2024-11-05"},
           {R"(,"params":{"protocolVersion":"2025-03-26"})", "2025-03-26"},
           {R"(,"params":{"protocolVersion":"1999-01-01"})", "2025-06-18"},
           {"", "2025-06-18"},
           {R"(,"params":[1,2])", "2025-06-18"},
       }) {
    Fixture f;
    auto got = f.Serve(R"({"jsonrpc":"2.0","id":1,"method":"initialize")" +
                       c.params + "}\n");
    ASSERT_EQ(got.size(), 1u);
    Json r = Json::parse(got[0])["result"];
    EXPECT_EQ(r["protocolVersion"], c.version);
    EXPECT_EQ(r["capabilities"],
              Json::parse(R"({"tools":{"listChanged":false}})"));
    EXPECT_EQ(r["serverInfo"]["name"], "vornwell");
    EXPECT_EQ(r["serverInfo"]["version"], "v1.2.3");
    // Pins the length of kInstructions in bytes, so an edit to that text that changes its length
    // must change this number too.
    EXPECT_EQ(r["instructions"].get<std::string>().size(), 669u);
  }
}

TEST(ServerTest, ToolsListKeepsTableOrderAndRecordFields) {
  Fixture f;
  auto got = f.Serve(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"
                     "\n");
  ASSERT_EQ(got.size(), 1u);
  // Sorted keys would put description first; name leads because tools/list is written with
  // sort_keys off. The schema was built with type before properties and comes out the other way
  // round, through SortedCopy.
  EXPECT_THAT(
      got[0],
      HasSubstr(
          R"({"name":"echo","description":"Echo.","inputSchema":{"properties":{},"type":"object"}})"));
  Json tools = Json::parse(got[0])["result"]["tools"];
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[2]["name"], "list");
}

TEST(ServerTest, ToolCallEnvelopes) {
  Fixture f;
  auto got = f.Serve(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":null}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"b":"<&>","a":1}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"fail"}})"
      "\n"
      // The last line has no newline and is still served.
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"list"}})");
  // Stops the test here if a reply is missing, as the lines below index got up to 3.
  ASSERT_EQ(got.size(), 4u);

  Json r1 = Json::parse(got[0])["result"];
  // CallTool turns null arguments into "{}" before the tool runs, so echo answers an empty object.
  EXPECT_EQ(r1["content"][0]["text"], "{}");
  EXPECT_EQ(r1["structuredContent"], Json::object());
  EXPECT_EQ(r1["isError"], false);

  // Keys sorted, HTML characters escaped in the line and in the text.
  EXPECT_THAT(
      got[1],
      HasSubstr(R"("structuredContent":{"a":1,"b":"\u003c\u0026\u003e"})"));
  Json r2 = Json::parse(got[1])["result"];
  EXPECT_EQ(r2["content"][0]["text"],
            "{\n  \"a\": 1,\n  \"b\": \"\\u003c\\u0026\\u003e\"\n}");

  Json r3 = Json::parse(got[2])["result"];
  EXPECT_EQ(r3["isError"], true);
  Json err = Json::parse(
      R"({"error":{"code":"bad_thing","hint":"Do it again.","message":"it broke"}})");
  EXPECT_EQ(r3["structuredContent"], err);
  // DefaultFormatToolError adds hint last, yet it stands between code and message, because the
  // envelope is written with sorted keys.
  EXPECT_EQ(r3["content"][0]["text"],
            "{\n  \"error\": {\n    \"code\": \"bad_thing\",\n    \"hint\": "
            "\"Do it again.\",\n    \"message\": \"it broke\"\n  }\n}");

  Json r4 = Json::parse(got[3])["result"];
  EXPECT_FALSE(r4.contains("structuredContent"));
  EXPECT_EQ(r4["content"][0]["text"], "[\n  1,\n  \"\\u003cb\\u003e\"\n]");

  // One trace per call in input order, so traces[i] belongs to got[i].
  ASSERT_EQ(f.traces.size(), 4u);
  EXPECT_EQ(f.traces[2]["tool"], "fail");
  EXPECT_EQ(f.traces[2]["ok"], false);
  EXPECT_EQ(f.traces[2]["error"], "it broke\nhint: Do it again.");
  EXPECT_TRUE(f.traces[0]["duration_ms"].is_number_integer());
  EXPECT_FALSE(f.traces[0].contains("error"));
}

TEST(ServerTest, FormatterReplacesTheDefaultErrorObject) {
  Fixture f;
  // The hook's object replaces just the value under "error"; the envelope around it, isError
  // included, is still built by the server.
  f.server.format_error = [](const Error& e) {
    return Json{{"code", "host"}, {"message", e.Text()}};
  };
  auto got = f.Serve(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"fail"}})"
      "\n");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(Json::parse(got[0])["result"]["structuredContent"]["error"]["code"],
            "host");
  EXPECT_EQ(DefaultFormatToolError(nullptr), (Json{{"code", "error"}}));
  Error plain("boom");
  EXPECT_EQ(DefaultFormatToolError(&plain),
            (Json{{"code", "error"}, {"message", "boom"}}));
  // The detail is found through the wrapping, so the object has the inner message "m" without
  // "outer", and no hint key because the hint is empty.
  Error wrapped = MakeUserError("c", "m").Wrap("outer");
  EXPECT_EQ(DefaultFormatToolError(&wrapped),
            (Json{{"code", "c"}, {"message", "m"}}));
}

TEST(ServerTest, LinesOverTheLimitAreDroppedWholeAndServingGoesOn) {
  // This request is 40 bytes, so 67108823 blanks and the newline bring the line to exactly
  // 67108864, which the reader's "greater than" test still lets through.
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // Exactly the limit, newline included: decoded (trailing blanks are JSON
  // white space).
  std::string exact = ping + std::string(kMaxLineBytes - ping.size() - 1, ' ');
  Fixture f;
  auto got = f.Serve(exact + "\n");
  EXPECT_THAT(got, ElementsAre(R"({"jsonrpc":"2.0","id":1,"result":{}})"));

  // One blank more makes 67108865 bytes. The text alone fills the 1 MiB read buffer 64 times, and
  // the newline that tips it over arrives in the next fill together with the following request,
  // which must survive the drop.
  std::string over = exact + " ";
  got = f.Serve(over + "\n" +
                R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                "\n");
  EXPECT_THAT(
      got,
      ElementsAre(
          R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"message over 67108864 bytes"}})",
          R"({"jsonrpc":"2.0","id":2,"result":{}})"));
}

TEST(ServerTest, ServeWithoutInputFails) {
  Fixture f;
  auto st = f.server.Serve(Context::Background(), nullptr);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "vn mcp needs stdin");
}

TEST(ArgsTest, DecodingRules) {
  std::string s;
  int64_t n = 0;
  int32_t small = 0;
  bool b = false;
  // The targets are shared by all calls, so a value decoded by one call stays until a later one
  // overwrites it.
  auto decode = [&](std::string_view raw) {
    return DecodeArguments(
        raw, {StringField("path", &s), IntField("limit", &n),
              Int32Field("line", &small), BoolField("recursive", &b)});
  };
  // Unknown keys are ignored, keys match whatever their case (the exact
  // spelling wins, else the last one), null leaves a field alone.
  ASSERT_TRUE(decode(R"({"Path":"a","PATH":"b","other":1,"limit":null})"));
  EXPECT_EQ(s, "b");
  EXPECT_EQ(n, 0);
  for (std::string_view both :
       {R"({"path":"exact","PATH":"b"})", R"({"PATH":"b","path":"exact"})"}) {
    ASSERT_TRUE(decode(both));
    EXPECT_EQ(s, "exact") << both;
  }
  // 4294967296 is 2^32: it fits the 64-bit limit field but not the 32-bit line field, where plain
  // truncation would turn it into 0.
  for (std::string_view bad :
       {R"({"path":1})", R"({"limit":1.5})", R"({"limit":"3"})",
        R"({"line":4294967296})", R"([1])", R"({"recursive":"yes"})"}) {
    auto st = decode(bad);
    // Must hold before error() is called, which is undefined on a result that holds success.
    ASSERT_FALSE(st) << bad;
    const UserError* ue = st.error().As<UserError>();
    ASSERT_NE(ue, nullptr);
    EXPECT_EQ(ue->code, "invalid_arguments");
    EXPECT_THAT(ue->message, ::testing::StartsWith("arguments: ")) << bad;
    EXPECT_TRUE(ue->hint.empty());
  }
}

}  // namespace
}  // namespace vn::mcpserver
