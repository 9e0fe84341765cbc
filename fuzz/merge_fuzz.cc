// The structural mergers: the first byte picks the file kind, the rest holds
// base, ours and theirs separated by NUL bytes, judged as each kind's own
// target judges it (a merged result passes the validation of its kind, unless
// it is a side as that side stands).
#include <iterator>

#include "fuzz/merge_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kPaths[] = {
      "go.mod",   "go.sum",      "BUILD.bazel", "Makefile",  "CMakeLists.txt",
      "requirements.txt", "run.sh", "a.R",      "tsconfig.json", "a.cc",
      "a.cs",     "A.java",      "a.go",        "a.py",      "a.proto",
      "a.ts",     "a.rs",        "main.tf",     "a.json",    "a.yaml",
      "a.toml",   "a.ini",       "a.properties", "a.xml",    "a.html",
      "a.md",     "a.ex",        "a.erl",       "a.f90",     "a.hs",
      "a.lua",    "a.m",         "a.nix",       "a.ml",      "a.rb",
      "a.scm",    "a.kt"};
  return vn::fuzz::MergeKind(kPaths[data[0] % std::size(kPaths)], data + 1,
                             size - 1);
}
