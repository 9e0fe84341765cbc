#include "bench/merge/growth.h"

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench/merge/cpu_time.h"
#include "bench/merge/heap_meter.h"
#include "contracts/merge/merge.h"
#include "core/diffutil/merge3.h"
#include "testing/mergecorpus/corpus.h"
#include "testing/mergecorpus/profiles.h"

namespace vn::bench {
namespace {

// One kind's generated file: head, the declarations (a printf format whose
// every conversion is %1$d, the declaration's number), tail.
struct Gen {
  const char* name;
  const char* path;
  const char* head;
  const char* decl;
  const char* tail;
};

// clang-format off
constexpr Gen kGens[] = {
    {"gomod", "go.mod", "module example.com/m\n\ngo 1.21\n\nrequire (\n",
     "\texample.com/dep%1$d v1.0.%1$d\n", ")\n"},
    {"gosum", "go.sum", "", "example.com/dep%1$d v1.0.%1$d h1:abc%1$d=\n", ""},
    {"starlark", "BUILD", "",
     "cc_library(\n    name = \"lib%1$d\",\n    srcs = [\"lib%1$d.cc\"],\n)\n\n",
     ""},
    {"make", "Makefile", "",
     "target%1$d: dep%1$d.o\n\t$(CC) -o $@ $^\n\n", ""},
    {"cmake", "CMakeLists.txt", "cmake_minimum_required(VERSION 3.20)\n\n",
     "add_library(lib%1$d lib%1$d.cc)\n", ""},
    {"pip", "requirements.txt", "", "package%1$d==1.0.%1$d\n", ""},
    {"bash", "s.sh", "#!/bin/bash\n\n", "func%1$d() {\n  echo %1$d\n}\n\n", ""},
    {"r", "s.r", "", "func%1$d <- function(x) {\n  x + %1$d\n}\n\n", ""},
    {"jsonc", "tsconfig.json", "{\n", "  \"key%1$d\": %1$d,\n",
     "  \"last\": 0\n}\n"},
    {"cpp", "s.cc", "",
     "int func%1$d(int x) {\n  return x + %1$d;\n}\n\n", ""},
    {"csharp", "s.cs", "namespace N {\npublic class C {\n",
     "  public int F%1$d(int x) {\n    return x + %1$d;\n  }\n\n", "}\n}\n"},
    {"java", "Main.java", "public class Main {\n",
     "  public int f%1$d(int x) {\n    return x + %1$d;\n  }\n\n", "}\n"},
    {"go", "s.go", "package main\n\n",
     "func f%1$d(x int) int {\n\treturn x + %1$d\n}\n\n", ""},
    {"python", "s.py", "", "def f%1$d(x):\n    return x + %1$d\n\n\n", ""},
    {"proto", "s.proto", "syntax = \"proto3\";\n\npackage p;\n\n",
     "message M%1$d {\n  int32 f = 1;\n}\n\n", ""},
    {"ts", "s.ts", "",
     "export function f%1$d(x: number): number {\n  return x + %1$d;\n}\n\n",
     ""},
    {"rust", "s.rs", "", "pub fn f%1$d(x: i32) -> i32 {\n    x + %1$d\n}\n\n",
     ""},
    {"hcl", "s.tf", "",
     "resource \"aws_instance\" \"i%1$d\" {\n  ami = \"ami-%1$d\"\n}\n\n", ""},
    {"json", "s.json", "{\n", "  \"key%1$d\": %1$d,\n", "  \"last\": 0\n}\n"},
    {"yaml", "s.yaml", "", "key%1$d: %1$d\n", ""},
    {"toml", "s.toml", "", "[section%1$d]\nkey = %1$d\n\n", ""},
    {"ini", "s.ini", "", "[section%1$d]\nkey = %1$d\n\n", ""},
    {"properties", "s.properties", "", "key%1$d = %1$d\n", ""},
    {"xml", "s.xml", "<root>\n", "  <item id=\"%1$d\">v%1$d</item>\n",
     "</root>\n"},
    {"html", "s.html", "<!DOCTYPE html>\n<html>\n<body>\n",
     "<div id=\"d%1$d\">%1$d</div>\n", "</body>\n</html>\n"},
    {"markdown", "s.md", "# Title\n\n", "## Section %1$d\n\nText %1$d.\n\n",
     ""},
    {"elixir", "s.ex", "defmodule M do\n", "  def f%1$d(x), do: x + %1$d\n\n",
     "end\n"},
    {"erlang", "s.erl", "-module(m).\n\n", "f%1$d(X) ->\n    X + %1$d.\n\n",
     ""},
    {"fortran", "s.f90", "module m\ncontains\n",
     "  subroutine s%1$d(x)\n    integer :: x\n    x = x + %1$d\n"
     "  end subroutine s%1$d\n\n",
     "end module m\n"},
    {"haskell", "s.hs", "module M where\n\n",
     "f%1$d :: Int -> Int\nf%1$d x = x + %1$d\n\n", ""},
    {"lua", "s.lua", "", "function f%1$d(x)\n  return x + %1$d\nend\n\n", ""},
    {"matlab", "s.m", "", "function y = f%1$d(x)\n  y = x + %1$d;\nend\n\n",
     ""},
    {"nix", "s.nix", "{\n", "  attr%1$d = %1$d;\n", "}\n"},
    {"ocaml", "s.ml", "", "let f%1$d x = x + %1$d\n\n", ""},
    {"ruby", "s.rb", "", "def f%1$d(x)\n  x + %1$d\nend\n\n", ""},
    {"scheme", "s.scm", "", "(define (f%1$d x)\n  (+ x %1$d))\n\n", ""},
    {"kotlin", "s.kt", "",
     "fun f%1$d(x: Int): Int {\n    return x + %1$d\n}\n\n", ""},
    {"swift", "s.swift", "",
     "func f%1$d(x: Int) -> Int {\n    return x + %1$d\n}\n\n", ""},
    {"dart", "s.dart", "", "int f%1$d(int x) {\n  return x + %1$d;\n}\n\n",
     ""},
    {"scala", "s.scala", "object O {\n",
     "  def f%1$d(x: Int): Int = {\n    x + %1$d\n  }\n\n", "}\n"},
    {"php", "s.php", "<?php\n\n",
     "function f%1$d($x) {\n    return $x + %1$d;\n}\n\n", ""},
    {"solidity", "s.sol", "pragma solidity ^0.8.0;\n\ncontract C {\n",
     "    function f%1$d(uint x) public pure returns (uint) {\n"
     "        return x + %1$d;\n    }\n\n",
     "}\n"},
    {"gleam", "s.gleam", "", "pub fn f%1$d(x: Int) -> Int {\n  x + %1$d\n}\n\n",
     ""},
    {"qml", "s.qml", "import QtQuick\n\nItem {\n",
     "    Rectangle {\n        id: r%1$d\n        width: %1$d\n    }\n", "}\n"},
    {"sv", "s.sv", "module m;\n",
     "  function int f%1$d(int x);\n    return x + %1$d;\n  endfunction\n\n",
     "endmodule\n"},
    {"dts", "s.dts", "/dts-v1/;\n\n/ {\n",
     "    node%1$d {\n        reg = <%1$d>;\n    };\n", "};\n"},
};
// clang-format on

constexpr int kSizes[] = {2000, 8000, 32000};
constexpr int kOursNew = 1000000;
constexpr int kTheirsNew = 2000000;

struct Sides {
  std::string base, ours, theirs;
};

std::string Decl(const Gen& g, int i) {
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, g.decl, i);
  return std::string(buf, static_cast<size_t>(std::max(n, 0)));
}

// n declarations; each side adds one of its own after the middle one.
Sides Make(const Gen& g, int n) {
  std::string before = g.head, after;
  for (int i = 0; i < n; ++i) (i <= n / 2 ? before : after) += Decl(g, i);
  after += g.tail;
  return {before + after, before + Decl(g, kOursNew) + after,
          before + Decl(g, kTheirsNew) + after};
}

// The most declarations of g whose sides the dispatch still merges by
// structure: its kind's size bound, found by halving the range (every bound
// is monotone in the size).
int LargestTaken(const Gen& g, size_t per) {
  int lo = 1, hi = static_cast<int>(merge::kMaxStructuralBytes / per) + 1;
  while (lo + 1 < hi) {
    const int mid = lo + (hi - lo) / 2;
    const Sides t = Make(g, mid);
    (merge::StructuralBound(g.path, t.base, t.ours, t.theirs) ? hi : lo) = mid;
  }
  return lo;
}

template <class F>
double Seconds(F&& f) {
  return CpuNs(f) / 1e9;
}

// The fastest of a few runs, fewer when one run is long.
template <class F>
double Fastest(F&& f) {
  double best = 1e18, spent = 0;
  for (int i = 0; i < 5 && spent < 1.0; ++i) {
    double s = Seconds(f);
    best = std::min(best, s);
    spent += s;
  }
  return best;
}

struct Point {
  size_t bytes = 0;
  double structural = 0, line = 0;  // seconds
  int64_t structural_peak = 0, line_peak = 0;
  bool clean = false;
};

struct Big {
  size_t bytes = 0;
  std::optional<double> seconds;  // none: over the limit
  bool clean = false;
};

// The real file of the kind's corpus language that its structural merge
// takes longest over per byte: the worst real shape of the language.
struct Real {
  std::string path;
  size_t bytes = 0;
  double seconds = 0;
};

struct Series {
  int decls = 0;  // of the largest point
  std::vector<Point> points;
  std::optional<Big> big, at_bound;
  std::optional<Real> real;
};

std::map<std::string, Series>& Results() {
  static std::map<std::string, Series> r;
  return r;
}

void BM_Growth(benchmark::State& state, const Gen* g) {
  Series& s = Results()[g->name];
  for (auto _ : state) {
    s.points.clear();
    // 2,000, 8,000 and 32,000 declarations, or the same parts of the most
    // the kind's size bound takes when that is fewer: past it the line merge
    // answers, and the series would time no structural merge.
    s.decls = std::min(kSizes[2], LargestTaken(*g, Decl(*g, 50000).size()));
    for (int size : kSizes) {
      const int n = static_cast<int>(int64_t{size} * s.decls / kSizes[2]);
      Sides t = Make(*g, n);
      Point p;
      p.bytes = t.base.size();
      p.structural = Fastest([&] {
        auto m = merge::TryAutoMerge(g->path, t.base, t.ours, t.theirs);
        p.clean = m.has_value();
        benchmark::DoNotOptimize(m);
      });
      p.line = Fastest([&] {
        benchmark::DoNotOptimize(diffutil::Merge3WithHunks(
            t.base, t.ours, t.theirs, "ours", "theirs"));
      });
      {
        HeapMeter meter;
        benchmark::DoNotOptimize(
            merge::TryAutoMerge(g->path, t.base, t.ours, t.theirs));
        p.structural_peak = meter.Peak();
      }
      {
        HeapMeter meter;
        benchmark::DoNotOptimize(diffutil::Merge3WithHunks(
            t.base, t.ours, t.theirs, "ours", "theirs"));
        p.line_peak = meter.Peak();
      }
      s.points.push_back(p);
    }
  }
}

int BigLimitSeconds() {
  const char* v = std::getenv("VN_BENCH_MERGE_BIG_LIMIT");
  return v == nullptr ? 30 : std::atoi(v);
}

// One answer to a 10 MB input, in a child process held to the time limit,
// so that a merge that does not finish is reported instead of stalling the
// run.
// One answer to the sides, in a child process held to the time limit.
Big AnswerOnce(const Gen& g, const Sides& t) {
  Big big;
  big.bytes = t.base.size();
  int fds[2];
  if (pipe(fds) != 0) return big;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    alarm(static_cast<unsigned>(BigLimitSeconds()));
    double out[2] = {0, 0};
    out[0] = Seconds([&] {
      auto m = merge::TryAutoMerge(g.path, t.base, t.ours, t.theirs);
      out[1] = m.has_value();
    });
    ssize_t w = write(fds[1], out, sizeof out);
    _exit(w == sizeof out ? 0 : 1);
  }
  close(fds[1]);
  double in[2];
  ssize_t r = read(fds[0], in, sizeof in);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (r == sizeof in && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    big.seconds = in[0];
    big.clean = in[1] != 0;
  }
  return big;
}

// The corpus triples of the kind's language (its profile bears the
// generated file's name, or the one it goes by there) that the structural
// merge takes longest over per byte, of those of at least 2 KiB: a smaller
// file's time is mostly what any merge costs.
std::optional<Real> WorstReal(const Gen& g) {
  static const std::map<std::string_view, std::string_view> kProfileOf = {
      {"ts", "tsjs"}, {"sv", "systemverilog"}, {"bash", "shell"}};
  const auto alias = kProfileOf.find(g.name);
  const mergecorpus::Profile* p = mergecorpus::FindProfile(
      alias == kProfileOf.end() ? std::string_view(g.name) : alias->second);
  if (p == nullptr) return std::nullopt;
  mergecorpus::Options o;
  o.max_files = FilesPerLanguage();
  mergecorpus::Counts counts;
  std::string error;
  const std::vector<mergecorpus::Triple> triples =
      mergecorpus::MakeTriples(*p, o, &counts, &error);
  const std::optional<merge::FileKind> kind = merge::ClassifyMergePath(g.path);
  std::optional<Real> worst;
  for (const mergecorpus::Triple& t : triples) {
    if (t.base.size() < 2048 || merge::ClassifyMergePath(t.path) != kind) {
      continue;
    }
    double best = 1e18;
    for (int i = 0; i < 2; ++i) {
      best = std::min(best, Seconds([&] {
                        benchmark::DoNotOptimize(merge::TryAutoMerge(
                            t.path, t.base, t.ours.text, t.theirs.text));
                      }));
    }
    if (!worst || best / t.base.size() > worst->seconds / worst->bytes) {
      worst = Real{t.path, t.base.size(), best};
    }
  }
  return worst;
}

// One answer to a 10 MB input, and one to the largest the structural merge
// takes (every side within the kind's size bound), each in a child process
// held to the time limit, so that a merge that does not finish is reported
// instead of stalling the run.
void BM_Big(benchmark::State& state, const Gen* g) {
  Series& s = Results()[g->name];
  for (auto _ : state) {
    const size_t per = Decl(*g, 50000).size();
    s.big = AnswerOnce(*g, Make(*g, static_cast<int>(10'000'000 / per) + 1));
    s.at_bound = AnswerOnce(*g, Make(*g, LargestTaken(*g, per)));
    s.real = WorstReal(*g);
  }
}

// The factor per doubling from a to b, four times as many declarations.
double PerDoubling(const Point& a, const Point& b, double Point::*field) {
  return a.*field > 0 ? std::sqrt(b.*field / a.*field) : 0;
}

}  // namespace

size_t FilesPerLanguage() {
  const char* v = std::getenv("VN_BENCH_MERGE_FILES");
  return v == nullptr ? 200 : std::strtoull(v, nullptr, 10);
}

void RegisterGrowth() {
  for (const Gen& g : kGens) {
    benchmark::RegisterBenchmark(("BM_Growth/" + std::string(g.name)).c_str(),
                                 BM_Growth, &g)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark(("BM_Big/" + std::string(g.name)).c_str(),
                                 BM_Big, &g)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
}

void PrintGrowthSummary() {
  if (Results().empty()) return;
  std::printf(
      "\n%-11s %6s %6s %9s %9s %9s %7s %7s %9s %7s %11s %11s %9s %9s %6s %7s "
      "%9s %6s %9s %9s  %s\n",
      "kind", "clean", "n", "n/16_ms", "n/4_ms", "n_ms", "grow1", "grow2",
      "line_n", "lgrow", "peak_s_KB", "peak_l_KB", "bound_KiB", "bound_ms",
      "clean", "1s_KiB", "10MB_ms", "clean", "real_1s", "half_KiB",
      "worst real file");
  for (const Gen& g : kGens) {
    auto it = Results().find(g.name);
    if (it == Results().end()) continue;
    const Series& s = it->second;
    std::string clean;
    for (const Point& p : s.points) clean += p.clean ? 'y' : 'n';
    if (s.points.size() == std::size(kSizes)) {
      const Point &a = s.points[0], &b = s.points[1], &c = s.points[2];
      std::printf(
          "%-11s %6s %6d %9.1f %9.1f %9.1f %7.2f %7.2f %9.1f %7.2f %11.0f "
          "%11.0f",
          g.name, clean.c_str(), s.decls, a.structural * 1e3,
          b.structural * 1e3, c.structural * 1e3,
          PerDoubling(a, b, &Point::structural),
          PerDoubling(b, c, &Point::structural), c.line * 1e3,
          PerDoubling(b, c, &Point::line), c.structural_peak / 1024.0,
          c.line_peak / 1024.0);
    } else {
      std::printf("%-11s %6s %6s %9s %9s %9s %7s %7s %9s %7s %11s %11s", g.name,
                  "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-");
    }
    auto answer = [](const std::optional<Big>& b) {
      if (b && b->seconds) {
        std::printf(" %9.1f %6s", *b->seconds * 1e3, b->clean ? "y" : "n");
      } else if (b) {
        std::printf(" %8s%d %6s", ">", BigLimitSeconds() * 1000, "-");
      } else {
        std::printf(" %9s %6s", "-", "-");
      }
    };
    // The largest input taken, its answer, and the size the kind would
    // merge in one second at that pace.
    const std::optional<Big>& b = s.at_bound;
    std::printf(" %9.0f", b ? b->bytes / 1024.0 : 0.0);
    answer(b);
    if (b && b->seconds && *b->seconds > 0) {
      std::printf(" %7.0f", b->bytes / 1024.0 / *b->seconds);
    } else {
      std::printf(" %7s", "-");
    }
    answer(s.big);
    // The size merged in one second at the pace of the worst real file, and
    // in half a second at the slower of the two paces: what the bound
    // should take.
    const double generated_1s = b && b->seconds && *b->seconds > 0
                                    ? b->bytes / 1024.0 / *b->seconds
                                    : 0;
    if (s.real && s.real->seconds > 0) {
      const double real_1s = s.real->bytes / 1024.0 / s.real->seconds;
      const double slower =
          generated_1s > 0 ? std::min(generated_1s, real_1s) : real_1s;
      std::printf(" %9.0f %9.0f  %s (%zu KiB)", real_1s, slower / 2,
                  s.real->path.c_str(), s.real->bytes / 1024);
    } else {
      std::printf(" %9s %9s  -", "-", "-");
    }
    std::printf("\n");
  }
  std::printf(
      "n: declarations of the largest point, 32,000 or the most the kind's "
      "size bound takes; targets: growth per doubling (grow1: n/16 to n/4, "
      "grow2: n/4 to n) at "
      "most 2.30; the largest input taken (bound_KiB, the kind's size bound) "
      "and a 10 MB one answered in under 1000 ms; 1s_KiB: the size merged in "
      "one second at the pace of the largest; real_1s: the same at the pace "
      "of the corpus file of the kind's language merged slowest per byte (of "
      "2 KiB or more); half_KiB: half a second at the slower pace, what the "
      "bound should take\n");
}

}  // namespace vn::bench
