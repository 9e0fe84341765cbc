/*
 * Checks that a struct described by one static field table is written to JSON by that table, and
 * that the same table yields the key names shown in the schema. The structs below give the tables
 * a mix of scalars, optionals, containers, a shared pointer and a nested struct. One test compares
 * exact JSON text for an empty and a filled record. The other compares the declared names and also
 * sends them through a command's annotations and back.
 */
#include "cli/clibase/fields.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/clibase/output.h"
#include "core/encoding/json.h"

namespace vn::clibase {
namespace {

using Json = vn::encoding::Json;

struct Tag {
  std::string name;
  int64_t weight = 0;
  static const FieldTable<Tag>& JSONFields() {
    using F = FieldTable<Tag>;
    // Built on the first call and kept, so the returned reference stays valid. A zero weight drops
    // its key: {"b", 0} is written as {"name":"b"}.
    static const F table{F::Always("name", &Tag::name),
                         F::OmitEmpty("weight", &Tag::weight)};
    return table;
  }
};

struct Place {
  std::string host;
  int32_t port = 0;
  static const FieldTable<Place>& JSONFields() {
    using F = FieldTable<Place>;
    static const F table{F::Always("host", &Place::host),
                         F::Always("port", &Place::port)};
    return table;
  }
};

// Every kind of row, and every kind of member the rows take.
struct Record {
  std::string id;
  std::string note;
  bool done = false;
  double ratio = 0;
  std::optional<bool> flag;
  std::optional<std::string> owner;
  std::vector<Tag> tags;
  std::map<std::string, std::string> labels;
  std::shared_ptr<Tag> main_tag;
  Place place;
  std::vector<std::string> paths;
  std::string debug;

  static const FieldTable<Record>& JSONFields() {
    using F = FieldTable<Record>;
    // Row order is key order. Embed has no key of its own, so host and port stand at its place
    // between main_tag and paths. Unlisted keeps debug in the written JSON but out of the declared
    // names.
    static const F table{
        F::Always("id", &Record::id),
        F::OmitEmpty("note", &Record::note),
        F::OmitEmpty("done", &Record::done),
        F::OmitEmpty("ratio", &Record::ratio),
        F::OmitEmpty("flag", &Record::flag),
        F::Always("owner", &Record::owner),
        F::Always("tags", &Record::tags),
        F::OmitEmpty("labels", &Record::labels),
        F::OmitEmpty("main_tag", &Record::main_tag),
        F::Embed(&Record::place),
        F::Custom("paths",
                  [](const Record& r) -> std::optional<Json> {
                    // No value means no key; two paths are written as "paths":2, the count and not
                    // the list.
                    if (r.paths.empty()) return std::nullopt;
                    return Json(r.paths.size());
                  }),
        F::Custom("kind", [](const Record&) { return "record"; }),
        F::Unlisted(F::OmitEmpty("debug", &Record::debug)),
    };
    return table;
  }
};

std::string Marshal(const Json& j) { return vn::encoding::MarshalJSON(j); }

TEST(FieldTableTest, WritesRowsInOrderAndLeavesEmptyOnesOut) {
  struct Case {
    std::string name;
    Record record;
    std::string want;
  };
  // flag holds false and is still written, since an optional counts as empty when it has no value,
  // while a plain false such as done is left out.
  Record full{.id = "r1",
              .note = "n",
              .done = true,
              .ratio = 0.5,
              .flag = false,
              .owner = "ann",
              .tags = {{"a", 2}, {"b", 0}},
              .labels = {{"k", "v"}},
              .main_tag = std::make_shared<Tag>(Tag{"m", 1}),
              .place = {"h", 80},
              .paths = {"x", "y"},
              .debug = "d"};
  const Case cases[] = {
      {"empty", Record{},
       R"({"id":"","owner":null,"tags":[],"host":"","port":0,"kind":"record"})"},
      {"full", full,
       R"({"id":"r1","note":"n","done":true,"ratio":0.5,"flag":false,)"
       R"("owner":"ann","tags":[{"name":"a","weight":2},{"name":"b"}],)"
       R"("labels":{"k":"v"},"main_tag":{"name":"m","weight":1},)"
       R"("host":"h","port":80,"paths":2,"kind":"record","debug":"d"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Marshal(Json(c.record)), c.want) << c.name;
    // The table writes the record wherever a Json is built from it.
    EXPECT_EQ(Marshal(Json(std::vector<Record>{c.record})),
              "[" + c.want + "]")
        << c.name;
  }
}

TEST(FieldTableTest, DeclaredFieldsAreTheListedKeys) {
  const std::vector<std::string> want = {
      "id",       "note",     "done",  "ratio", "flag",  "owner", "tags",
      "labels",   "main_tag", "host",  "port",  "paths", "kind"};
  // The names come from the type alone, so keys that may be omitted are listed too. A pointer or
  // an optional leads to the same struct, but a vector is not looked into.
  EXPECT_EQ(StructJSONFields<Record>(), want);
  EXPECT_EQ(StructJSONFields<const Record*>(), want);
  EXPECT_EQ(StructJSONFields<std::optional<Record>>(), want);
  EXPECT_TRUE(StructJSONFields<std::vector<Record>>().empty());

  Annotations cmd;
  WithSchemaOutput<Tag>(&cmd);
  EXPECT_EQ(SchemaOutputFields(&cmd),
            (std::vector<std::string>{"name", "weight"}));
}

}  // namespace
}  // namespace vn::clibase
