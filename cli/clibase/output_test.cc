/*
 * Checks the structured output path end to end by writing into string streams and comparing exact
 * text: field lists are parsed, top-level fields selected, and results rendered as indented JSON,
 * jq output or templates. Item and Listing are sample records whose field tables drive both the
 * JSON conversion and the declared schema keys. Most tests are tables of cases in which an empty
 * error or code means success is expected. The last test covers the choice between JSON and the
 * text printer, then the annotations that commands carry.
 */
#include "cli/clibase/output.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/clibase/app.h"
#include "cli/clibase/error.h"

namespace vn::clibase {
namespace {

// Gives "" for success and the code of an error that AsError recognises. For other errors it gives
// "!" plus the text, so they cannot match an expected code and the failure message still shows
// what happened.
std::string Code(const vn::Status& s) {
  if (s) return "";
  auto ue = AsError(s.error());
  return ue ? ue->code : "!" + s.error().Text();
}

struct Item {
  std::string id;
  std::string name;
  int64_t size = 0;
  std::vector<std::string> tags;
  static const FieldTable<Item>& JSONFields() {
    using F = FieldTable<Item>;
    // The order here is the key order of the indented JSON. An empty tags list drops its key from
    // the output, but the key stays declared, so the schema still counts four fields.
    static const F table{
        F::Always("id", &Item::id), F::Always("name", &Item::name),
        F::Always("size", &Item::size), F::OmitEmpty("tags", &Item::tags)};
    return table;
  }
};

// An embedded record without a key of its own lists its keys in its place.
struct Listing {
  std::string account;
  Item item;
  static const FieldTable<Listing>& JSONFields() {
    using F = FieldTable<Listing>;
    static const F table{F::Always("account", &Listing::account),
                         F::Embed(&Listing::item)};
    return table;
  }
};

// Blanks around names are trimmed and the order asked for is kept: "id, name ,id" gives id, name.
// A trailing comma counts as an empty name, and a dotted path is refused because only top-level
// fields can be chosen.
TEST(OutputTest, ParseJSONFields) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
    std::string error;
  } cases[] = {
      {"", {}, ""},
      {"*", {}, ""},
      {"  ", {}, ""},
      {"id, name ,id", {"id", "name"}, ""},
      {"title,id", {"title", "id"}, ""},
      {"id,,name", {}, "empty JSON field selector"},
      {"id,", {}, "empty JSON field selector"},
      {"a.b", {}, "invalid JSON field selector a.b"},
  };
  for (const auto& c : cases) {
    auto r = ParseJSONFields(c.in);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, c.want) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(AsError(r.error())->code, "invalid_json_fields");
      EXPECT_EQ(AsError(r.error())->message, c.error);
    }
  }
}

TEST(OutputTest, JSONAndFieldSelection) {
  Item item{"i1", "<b>&", 1000000, {"x"}};
  std::ostringstream out;
  ASSERT_TRUE(WriteJSONOutput(out, item, Options{.format = "json"}));
  EXPECT_EQ(
      out.str(),
      "{\n  \"id\": \"i1\",\n  \"name\": \"<b>&\",\n  \"size\": 1000000,\n"
      "  \"tags\": [\n    \"x\"\n  ]\n}\n");

  // The stream is emptied first, since the comparison covers its whole content. Fields are asked
  // for as name, id but come out sorted as id, name; setting json_fields is enough without a
  // format.
  out.str("");
  ASSERT_TRUE(
      WriteJSONOutput(out, item, Options{.json_fields = {"name", "id"}}));
  EXPECT_EQ(out.str(), "{\n  \"id\": \"i1\",\n  \"name\": \"<b>&\"\n}\n");

  // Numbers pass through double precision.
  Json big = {{"n", (int64_t{1} << 53) + 1}, {"z", nullptr}};
  // 2^53 + 1 is 9007199254740993, which lies halfway between two doubles and rounds to
  // 9007199254740992. The field z is present with a null value, so it is selected, not reported as
  // unknown.
  auto sel = SelectJSONFields(big, {"n", "z"});
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->at("n").get<double>(), 9007199254740992.0);
  EXPECT_TRUE(sel->at("z").is_null());

  // A null value behaves like an object without fields, so it yields the unknown-field error,
  // while an array is refused outright. In the last case id exists, so the message names nope.
  struct Case {
    Json value;
    std::vector<std::string> fields;
    std::string code, message;
  } cases[] = {
      {Json::array({1, 2}),
       {"id"},
       "invalid_json_fields",
       "JSON field selection requires an object output"},
      {Json(nullptr), {"id"}, "unknown_json_field", "unknown JSON field id"},
      {Json{{"id", 1}},
       {"id", "nope"},
       "unknown_json_field",
       "unknown JSON field nope"},
  };
  for (const auto& c : cases) {
    auto r = SelectJSONFields(c.value, c.fields);
    ASSERT_FALSE(r);
    EXPECT_EQ(AsError(r.error())->code, c.code);
    EXPECT_EQ(AsError(r.error())->message, c.message);
  }

  // The JSON error body leaves out empty optional keys and keeps its order.
  out.str("");
  ErrorResponse resp{
      .error = {.code = "not_logged_in", .message = "not signed in"}};
  ASSERT_TRUE(WriteJSONOutput(out, resp, Options{.format = "json"}));
  EXPECT_EQ(out.str(),
            "{\n  \"error\": {\n    \"code\": \"not_logged_in\",\n    "
            "\"message\": \"not signed "
            "in\",\n    \"retriable\": false\n  }\n}\n");
}

TEST(OutputTest, JQ) {
  Json record = {{"name", "demo\nline"},
                 {"size", 1000000},
                 {"ratio", 0.5},
                 {"items", Json::array({3, "a<b", Json::array({1.5e10})})},
                 {"b", true},
                 {"z", {{"y", 1}, {"x", nullptr}}}};
  // The form depends on nesting: 1000000 as a result of its own prints as 1e+06, but 1.5e10 inside
  // an array prints as 15000000000. Likewise "a<b" is bare on its own and has < escaped inside an
  // array.
  struct Case {
    std::string expr, want, code;
  } cases[] = {
      {".name", "demo\nline\n", ""},
      {".size", "1e+06\n", ""},
      {".ratio, .b, .missing", "0.5\ntrue\nnull\n", ""},
      {".items[]", "3\na<b\n[15000000000]\n", ""},
      {".z", "{\"x\":null,\"y\":1}\n", ""},
      {"[.items[1]]", "[\"a\\u003cb\"]\n", ""},
      {".size / 1000000, 123456, 0.0001, 0.00001", "1\n123456\n0.0001\n1e-05\n",
       ""},
      {"empty", "", ""},
      {".items[] | if type == \"array\" then error(\"boom\") else . end",
       "3\na<b\n", "jq_failed"},
      {".name |", "", "invalid_jq"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    vn::Status s = WriteJQOutput(out, c.expr, record);
    EXPECT_EQ(Code(s), c.code) << c.expr;
    // Output is compared for failing cases too: results written before a runtime error stay in the
    // stream, as with 3 and a<b ahead of boom. An expression that does not parse writes nothing.
    EXPECT_EQ(out.str(), c.want) << c.expr;
  }
  std::ostringstream out;
  vn::Status s = WriteJQOutput(out, "error(\"boom\")", record);
  EXPECT_EQ(AsError(s.error())->message, "jq execution failed: boom");
  s = WriteJQOutput(out, "{", record);
  EXPECT_TRUE(
      AsError(s.error())->message.starts_with("invalid jq expression: "))
      << s.error().Text();
  // The whole record prints as one line of compact JSON with sorted keys.
  out.str("");
  ASSERT_TRUE(WriteJSONOutput(out, Item{"i", "n", 2, {}}, Options{.jq = "."}));
  EXPECT_EQ(out.str(), "{\"id\":\"i\",\"name\":\"n\",\"size\":2}\n");
}

TEST(OutputTest, Templates) {
  // The inner {"b", "a"} becomes an array, because a braced list turns into an object only when
  // each element is itself a pair starting with a string.
  Json record = {
      {"commit_id", "sha256:ab"}, {"size", 1000000}, {"tags", {"b", "a"}}};
  // A missing key is an error, not empty text, and the "a" before it has already been written. A
  // template that does not parse writes nothing.
  struct Case {
    std::string text, want, code;
  } cases[] = {
      {"{{.commit_id}} {{.size}}", "sha256:ab 1e+06", ""},
      {"{{json .}}",
       "{\"commit_id\":\"sha256:ab\",\"size\":1000000,\"tags\":[\"b\",\"a\"]}",
       ""},
      {"{{range .tags}}[{{.}}]{{end}}\n", "[b][a]\n", ""},
      {"a{{.nope}}", "a", "template_failed"},
      {"{{.commit_id", "", "invalid_template"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    vn::Status s =
        WriteJSONOutput(out, record, Options{.template_text = c.text});
    EXPECT_EQ(Code(s), c.code) << c.text;
    EXPECT_EQ(out.str(), c.want) << c.text;
  }
}

TEST(OutputTest, SchemaOutputAndDeclarations) {
  Item item{"i", "n", 1, {}};
  int printed = 0;
  TextPrinter text = [&] {
    printed++;
    return vn::Ok();
  };
  std::ostringstream out;
  ASSERT_TRUE(WriteSchemaOutput(out, Options{.quiet = true}, item, text));
  EXPECT_EQ(printed, 0);
  EXPECT_EQ(out.str(), "");
  ASSERT_TRUE(WriteSchemaOutput(out, Options{}, item, text));
  EXPECT_EQ(printed, 1);
  ASSERT_TRUE(WriteSchemaOutput(out, Options{}, item, nullptr));
  // JSON is checked before quiet, so it is still written and the printer is not called again. The
  // stream was empty until here.
  ASSERT_TRUE(WriteSchemaOutput(out, Options{.format = "json", .quiet = true},
                                item, text));
  EXPECT_EQ(printed, 1);
  EXPECT_TRUE(out.str().starts_with("{\n  \"id\": \"i\""));

  EXPECT_EQ(
      StructJSONFields<Listing>(),
      (std::vector<std::string>{"account", "id", "name", "size", "tags"}));
  EXPECT_EQ(UniqueFields({"account", "id", "account"}),
            (std::vector<std::string>{"account", "id"}));
  // The pointer and then the const are stripped, which leaves Item and its table.
  EXPECT_EQ(StructJSONFields<const Item*>().size(), 4u);
  EXPECT_TRUE(StructJSONFields<std::vector<Item>>().empty());
  EXPECT_TRUE(StructJSONFields<std::string>().empty());

  Annotations list_cmd, group_cmd, help_cmd;
  // The cast is needed because a bare nullptr has no pointee type to deduce. The absent command is
  // passed over.
  WithSchemaOutput<Item>(&list_cmd, static_cast<Annotations*>(nullptr));
  EXPECT_EQ(list_cmd[std::string(kSchemaOutput)], "id,name,size,tags");
  EXPECT_EQ(SchemaOutputFields(&list_cmd)->size(), 4u);
  // Declaring an empty list differs from declaring nothing: the first reads back as a list of size
  // 0, the second as no value.
  WithSchemaOutputFields(&group_cmd, {});
  EXPECT_EQ(SchemaOutputFields(&group_cmd)->size(), 0u);
  EXPECT_FALSE(SchemaOutputFields(&help_cmd));
  MarkSchemaGroup(&group_cmd);
  WithSchemaCollapsed(&help_cmd, "vn help <topic>",
                      "show help for a command or CLI topic");
  EXPECT_TRUE(IsSchemaGroupCommand(&group_cmd));
  EXPECT_TRUE(IsSchemaCollapsedCommand(&help_cmd));
  EXPECT_EQ(help_cmd[std::string(kSchemaUse)], "vn help <topic>");
  EXPECT_FALSE(IsSchemaExcludedCommand(&group_cmd));
  EXPECT_FALSE(IsSchemaGroupCommand(nullptr));
  // The key's presence is not enough: "TRUE" does not count as excluded until MarkSchemaExcluded
  // replaces the value.
  group_cmd[std::string(kSchemaExcluded)] = "TRUE";
  EXPECT_FALSE(IsSchemaExcludedCommand(&group_cmd));
  MarkSchemaExcluded(&group_cmd);
  EXPECT_TRUE(IsSchemaExcludedCommand(&group_cmd));
}

}  // namespace
}  // namespace vn::clibase
