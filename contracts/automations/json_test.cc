/*
 * Checks the JSON forms from two sides. One test parses a sample YAML file and compares the
 * encoded result with expected values, which covers the parser and the encoder together. The other
 * builds records by hand and compares exact text, which also pins key order.
 */
#include "contracts/automations/json.h"

#include <gtest/gtest.h>

#include "contracts/automations/automations.h"

namespace vn::automations {
namespace {

using encoding::Json;

constexpr std::string_view kFile = R"(version: 1
defaults:
  network: false
  required: false
  timeout: 20m
services:
  db: {image: postgres:16}
automations:
  hook:
    on: [changeset.created]
    secrets: [TOKEN]
    action:
      http:
        url: https://ci.example.com/${{ secrets.TOKEN }}
  build:
    on: [changeset.created, manual]
    paths: ["src/**"]
    inputs:
      level: {type: choice, options: [low, high], default: low}
    manual: {roles: [writer]}
    action:
      bash:
        run: make test
        image: golang:1.22
        services: [db]
        cache: [/root/.cache]
)";

// Goes through text and back, so the tests compare what a reader would parse. EXPECT is used
// because ASSERT cannot return from a function with a result; on a parse failure the caller gets a
// null Json.
Json Encode(const File& f) {
  auto back = encoding::ParseJSON(encoding::MarshalIndentJSON(Json(f)));
  EXPECT_TRUE(back);
  return back ? *back : Json();
}

TEST(JSONTest, AutomationRecords) {
  auto parsed = ParsePartial(kFile);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  // A successful parse can still carry problems for single automations, so both are checked. The
  // index into problems is evaluated only when the assertion fails, when the list has an entry.
  ASSERT_TRUE(parsed->problems.empty()) << parsed->problems[0].message;
  // The hook automation sets no timeout, so it takes 20m from the defaults: 20 × 60 ×
  // 1,000,000,000 = 1200000000000, marked explicit.
  Json j = Encode(parsed->file);

  // An HTTP automation: the always-written keys are there, empty ones are not.
  EXPECT_EQ(j["Automations"]["hook"], Json::parse(R"({
    "on": ["changeset.created"],
    "secrets": ["TOKEN"],
    "concurrency": "cancel-superseded",
    "timeout": 1200000000000,
    "timeout_explicit": true,
    "action": {"kind": "http",
               "http": {"url": "https://ci.example.com/${{ secrets.TOKEN }}"}}
  })"))
      << j["Automations"]["hook"].dump(2);

  const Json& b = j["Automations"]["build"];
  EXPECT_EQ(b["paths"], Json::parse(R"(["src/**"])"));
  EXPECT_EQ(b["inputs"]["level"], Json::parse(R"({"type": "choice",
    "default": "low", "has_default": true, "options": ["low", "high"]})"));
  EXPECT_EQ(b["manual"], Json::parse(R"({"roles": ["writer"]})"));
  const Json& bash = b["action"]["bash"];
  EXPECT_EQ(b["action"]["kind"], "bash");
  EXPECT_FALSE(b["action"].contains("http"));
  EXPECT_EQ(bash["run"], "make test");
  EXPECT_TRUE(bash.contains("checkout"));
  EXPECT_EQ(bash["working_dir"], ".");
  // A plain string in the cache list becomes a record with that one path and a blank key, which is
  // still written.
  EXPECT_EQ(bash["cache"],
            Json::parse(R"([{"key": "", "paths": ["/root/.cache"]}])"));
  // The action names only db; its specification is filled in from the services at the top of the
  // file.
  EXPECT_EQ(bash["service_specs"]["db"]["Image"], "postgres:16");
  EXPECT_TRUE(bash["service_specs"]["db"]["Env"].is_null());
  EXPECT_FALSE(bash.contains("container_network"));

  // Optional switches of the defaults are kept when written as false.
  EXPECT_EQ(j["Defaults"], Json::parse(R"({"container_network": false,
    "timeout": 1200000000000, "required": false})"));
  EXPECT_EQ(j["Version"], 1);
  EXPECT_EQ(j["Services"]["db"]["Image"], "postgres:16");
}

TEST(JSONTest, StepsAndEmptyRecords) {
  StepSpec s;
  s.id = "lint";
  s.action.kind = "uses";
  s.action.uses = UsesAction{"@acme/ci/lint", {{"b", "2"}, {"a", "1"}}};
  Action a;
  a.kind = "steps";
  a.steps = {s};
  EXPECT_EQ(encoding::MarshalJSON(Json(a)),
            R"({"kind":"steps","steps":[{"id":"lint","action":{"kind":"uses",)"
            R"("uses":{"ref":"@acme/ci/lint","with":{"a":"1","b":"2"}}}}]})");
  // A default-built automation shows exactly the keys that are written regardless of value.
  EXPECT_EQ(encoding::MarshalJSON(Json(Automation{})),
            R"({"on":[],"concurrency":"","timeout":0,"action":{"kind":""}})");
  // Version is 1 because the field starts at 1, while the unset parts come out as null.
  EXPECT_EQ(
      encoding::MarshalJSON(Json(File{})),
      R"({"Version":1,"Defaults":null,"Services":null,"Automations":null})");
}

}  // namespace
}  // namespace vn::automations
