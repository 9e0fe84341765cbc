// Every kind's reader at its size bound with the worst shapes a file of its
// language can take: a long key, dotted path or selector chain, many
// attributes of one element, nesting as deep as the bound lets through (by
// brackets, elements, indentation or quote markers), one long line, many
// siblings. Each merge and validation runs on a thread with a 1 MiB stack,
// as on a worker of a loaded machine: it answers or refuses, it never
// overflows the stack or exhausts memory, and the slowest is named.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "contracts/merge/bounds.h"
#include "contracts/merge/merge.h"
#include "testing/testutil/cpu_time.h"

namespace vn::merge {
namespace {

// Runs f on each of n threads whose stacks are 1 MiB, and waits for them.
void OnSmallStacks(int n, const std::function<void()>& f) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, size_t{1} << 20), 0);
  std::vector<pthread_t> threads(static_cast<size_t>(n));
  for (pthread_t& t : threads) {
    ASSERT_EQ(pthread_create(
                  &t, &attr,
                  [](void* p) -> void* {
                    (*static_cast<const std::function<void()>*>(p))();
                    return nullptr;
                  },
                  const_cast<std::function<void()>*>(&f)),
              0);
  }
  for (pthread_t t : threads) pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

// A text of head, then unit as often as fits in bytes with tail, then tail.
std::string Fill(const std::string& head, const std::string& unit,
                 const std::string& tail, size_t bytes) {
  std::string s = head;
  while (s.size() + unit.size() + tail.size() <= bytes) s += unit;
  return s + tail;
}

// Nesting n deep by open and close, repeated to bytes.
std::string Nest(const std::string& open, const std::string& close, size_t n,
                 size_t bytes) {
  std::string one;
  for (size_t i = 0; i < n; ++i) one += open;
  for (size_t i = 0; i < n; ++i) one += close;
  return Fill("", one + "\n", "", bytes);
}

// Lines each indented one step more than the one above, from the left
// again once a run reaches the nesting bound.
std::string Staircase(const std::string& line, const std::string& step,
                      size_t bytes) {
  std::string s, indent;
  for (size_t depth = 0;; ++depth) {
    if (depth == kDefaultMaxNesting) {
      depth = 0;
      indent.clear();
    }
    const std::string next = indent + line + "\n";
    if (s.size() + next.size() > bytes) return s;
    s += next;
    indent += step;
  }
}

struct Shape {
  const char* name;
  std::function<std::string(size_t bytes)> make;
};

std::vector<Shape> Shapes() {
  return {
      {"one long line", [](size_t b) { return Fill("", "x", "\n", b); }},
      {"many short lines", [](size_t b) { return Fill("", "a\n", "", b); }},
      {"many siblings",
       [](size_t b) {
         std::string s;
         for (int i = 0; s.size() + 24 < b; ++i) {
           s += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
         }
         return s;
       }},
      {"a long key", [](size_t b) { return Fill("", "k", " = 1\n", b); }},
      {"a long dotted path",
       [](size_t b) { return Fill("a", ".a", " = 1\n", b); }},
      {"a long header path",
       [](size_t b) { return Fill("[a", ".a", "]\nx = 1\n", b); }},
      {"a long selector chain",
       [](size_t b) { return Fill("x = a", ".b()", "\n", b); }},
      {"a long operator chain",
       [](size_t b) { return Fill("x = 1", " + 1", "\n", b); }},
      {"brackets at the nesting bound",
       [](size_t b) { return Nest("[", "]", kDefaultMaxNesting, b); }},
      {"braces at the nesting bound",
       [](size_t b) { return Nest("{", "}", kDefaultMaxNesting, b); }},
      {"parentheses at the nesting bound",
       [](size_t b) { return Nest("(", ")", kDefaultMaxNesting, b); }},
      {"elements at the nesting bound",
       [](size_t b) {
         return "<r>\n" + Nest("<a>", "</a>", kDefaultMaxNesting - 1, b - 9) +
                "</r>\n";
       }},
      {"many attributes",
       [](size_t b) {
         std::string s = "<r>\n<e";
         for (int i = 0; s.size() + 24 < b; ++i) {
           s += " a" + std::to_string(i) + "=\"1\"";
         }
         return s + "/>\n</r>\n";
       }},
      {"mappings nested by indentation",
       [](size_t b) { return Staircase("a:", " ", b); }},
      {"blocks nested by indentation",
       [](size_t b) { return Staircase("if x:", " ", b) + "pass\n"; }},
      {"list items nested by indentation",
       [](size_t b) { return Staircase("- a", "  ", b); }},
      {"nested quotes", [](size_t b) { return Fill("", ">", " a\n", b); }},
      {"nested lists", [](size_t b) { return Fill("", "- ", "a\n", b); }},
      {"unclosed openers", [](size_t b) { return Fill("", "(", "\n", b); }},
      {"a long string",
       [](size_t b) { return Fill("x = \"", "a", "\"\n", b); }},
      {"a long comment", [](size_t b) { return Fill("# ", "a", "\n", b); }},
  };
}

// One path of each kind.
constexpr const char* kPaths[] = {
    "go.mod",         "go.sum",
    "BUILD",          "Makefile",
    "CMakeLists.txt", "requirements.txt",
    "run.sh",         "a.R",
    "x.jsonc",        "a.cc",
    "a.cs",           "A.java",
    "a.go",           "a.py",
    "a.proto",        "a.ts",
    "a.rs",           "main.tf",
    "a.json",         "a.yaml",
    "a.toml",         "a.ini",
    "a.properties",   "a.xml",
    "a.html",         "a.md",
    "a.ex",           "a.erl",
    "a.f90",          "a.hs",
    "a.lua",          "a.m",
    "a.nix",          "a.ml",
    "a.rb",           "a.scm",
    "a.kt",
};

static_assert(std::size(kPaths) == static_cast<size_t>(FileKind::kCount));

// One kind a test, so that the kinds run side by side as the suite's other
// tests do and none waits on the slowest; its shapes' merges and
// validations run on one thread of a 1 MiB stack.
class WorstShapes : public ::testing::TestWithParam<const char*> {};

TEST_P(WorstShapes, AnswersAtItsBoundOnASmallStack) {
  const char* path = GetParam();
  const std::optional<FileKind> kind = ClassifyMergePath(path);
  ASSERT_TRUE(kind.has_value()) << path;
  const std::vector<Shape> shapes = Shapes();
  std::chrono::nanoseconds slowest{0};
  std::string slowest_name;
  OnSmallStacks(1, [&] {
    // Each side adds a line to the shape: the sides stay within the bound.
    const size_t bytes = internal::MaxBytesOf(*kind) - 16;
    for (const Shape& shape : shapes) {
      const std::string base = shape.make(bytes);
      const std::string ours = base + "o = 1\n", theirs = "t = 1\n" + base;
      if (StructuralBound(path, base, ours, theirs)) continue;
      const auto start = testutil::ThreadCpuTime();
      TryAutoMerge(path, base, ours, theirs);
      ValidateMerged(path, base, ours, theirs, ours + "m = 1\n");
      const auto spent = testutil::ThreadCpuTime() - start;
      if (spent > slowest) {
        slowest = spent;
        slowest_name = shape.name;
      }
    }
  });
  std::cout << path << ": slowest " << slowest_name << ", "
            << std::chrono::duration<double>(slowest).count() << " s\n";
}

INSTANTIATE_TEST_SUITE_P(EveryKind, WorstShapes, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* c = info.param; *c != '\0'; ++c)
                             name +=
                                 std::isalnum(static_cast<unsigned char>(*c))
                                     ? *c
                                     : '_';
                           return name;
                         });

}  // namespace
}  // namespace vn::merge
