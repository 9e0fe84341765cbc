// `vn sync` end to end over files that the structural mergers of Erlang,
// Kotlin and Scala take: a local edit and a landed one that the line merge
// joins wrongly are either merged by structure, right, or left a conflict
// that the sync refuses without changing anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "testing/e2e/workspace_fixture.h"

namespace vn::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class SyncStructuralMergeTest : public WorkspaceFixture {
 protected:
  std::string Read(const std::string& rel) const {
    return box_.ReadFile(box_.work() / "ws/acme/web" / rel);
  }
};

struct Triple {
  std::string name, file, base, local, remote;
  std::optional<std::string> want;  // nullopt: the sync refuses
};

std::string Insert(std::string s, const std::string& at,
                   const std::string& add) {
  s.insert(s.find(at), add);
  return s;
}

TEST_F(SyncStructuralMergeTest, MergesRightOrRefuses) {
  const std::string erl_cond =
      "-module(m).\n-export([f/0]).\n\nf() -> 1.\n\n-ifdef(TEST).\n"
      "t() -> ok.\n-endif.\n\nh() -> 2.\n";
  const std::string erl_spec =
      "-module(m).\n-export([init/1]).\n\n-spec init([]) -> ok.\n"
      "init([]) ->\n    ok.\n";
  const std::string kt_alias =
      "typealias M = Map<String, Int>\n\nclass C {\n    fun a() = 1\n\n"
      "    fun b() = 2\n}\n";
  const std::string kt_doc =
      "package p\n\nclass C {\n    /** Old. */\n    fun old() = 1\n}\n";
  const std::string scala_import =
      "object O {\n  import scala.util.Try\n\n  def a = 1\n\n  def b = 2\n}\n";
  const std::string scala_self =
      "trait T { self: B =>\n  def a = 1\n\n  def b = 2\n}\n";
  const std::string d4 = "    fun d(): Int {\n        return 4\n    }\n\n";
  const std::string d5 = "    fun d(): Int {\n        return 5\n    }\n\n";
  const Triple cases[] = {
      {"a function both add around conditional compilation", "m.erl", erl_cond,
       Insert(erl_cond, "h() ->", "g() -> 10.\n\n"),
       Insert(erl_cond, "-ifdef", "g() -> 20.\n\n"), std::nullopt},
      {"functions both insert under a -spec", "s.erl", erl_spec,
       Insert(erl_spec, "init([]) ->\n", "a() -> 1.\n\n"),
       Insert(erl_spec, "init([]) ->\n", "b() -> 2.\n\n"),
       "-module(m).\n\n-export([init/1]).\n\nb() -> 2.\n\na() -> 1.\n\n"
       "-spec init([]) -> ok.\ninit([]) ->\n    ok.\n"},
      {"a method both add below a type alias", "A.kt", kt_alias,
       Insert(kt_alias, "    fun a", d4), Insert(kt_alias, "    fun b", d5),
       std::nullopt},
      {"methods both insert under a doc comment", "D.kt", kt_doc,
       Insert(kt_doc, "    fun old", "    fun a() = 2\n\n"),
       Insert(kt_doc, "    fun old", "    fun b() = 3\n\n"),
       "package p\n\nclass C {\n    fun b() = 3\n\n    fun a() = 2\n\n"
       "    /** Old. */\n    fun old() = 1\n}\n"},
      {"a method both add after an import in an object", "O.scala",
       scala_import, Insert(scala_import, "  def a", "  def d = 4\n\n"),
       Insert(scala_import, "  def b", "  def d = 5\n\n"), std::nullopt},
      {"a method both add in a trait with a self-type", "T.scala", scala_self,
       Insert(scala_self, "  def a", "  def d = 4\n\n"),
       Insert(scala_self, "  def b", "  def d = 5\n\n"), std::nullopt},
  };
  json base, remote;
  for (const Triple& c : cases) {
    base["/acme/web/" + c.file] = c.base;
    remote["/acme/web/" + c.file] = c.remote;
  }
  ASSERT_NO_FATAL_FAILURE(Land(base));
  RunResult init = box_.Vn({"init", "acme/web", "ws"});
  ASSERT_TRUE(Succeeded(init)) << Describe(init);
  // Each file syncs on its own: a conflict refuses the whole sync.
  for (const Triple& c : cases) {
    box_.WriteFile(box_.work() / "ws/acme/web" / c.file, c.local);
  }
  ASSERT_NO_FATAL_FAILURE(Land(remote));
  RunResult r = box_.Vn({"sync", "--json"}, {.cwd = "ws"});
  EXPECT_TRUE(ExitedWith(r, 1)) << Describe(r);
  EXPECT_EQ(ErrorJSON(r)["code"], "sync_needs_changeset") << Describe(r);
  std::string message = ErrorJSON(r)["message"];
  for (const Triple& c : cases) {
    EXPECT_EQ(message.find("/acme/web/" + c.file) != std::string::npos, !c.want)
        << c.name << ": " << message;
    EXPECT_EQ(Read(c.file), c.local) << c.name;
  }
  // With the conflicted files set back, the rest merges by structure.
  for (const Triple& c : cases) {
    if (!c.want) {
      box_.WriteFile(box_.work() / "ws/acme/web" / c.file, c.remote);
    }
  }
  RunResult again = box_.Vn({"sync", "--json"}, {.cwd = "ws"});
  ASSERT_TRUE(Succeeded(again)) << Describe(again);
  EXPECT_EQ(OutputJSON(again)["conflict_count"], 0);
  for (const Triple& c : cases) {
    if (c.want) {
      EXPECT_EQ(Read(c.file), *c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace vn::e2e
