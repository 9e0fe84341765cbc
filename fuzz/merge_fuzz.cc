// The structural mergers: the first byte picks the file kind, the rest holds
// base, ours and theirs separated by NUL bytes. A merged result must pass the
// validation of its kind.
#include <iterator>

#include "contracts/merge/merge.h"
#include "fuzz/fuzz.h"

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
  const char* path = kPaths[data[0] % std::size(kPaths)];
  auto p = vn::fuzz::Parts(vn::fuzz::Bytes(data + 1, size - 1), 3);
  auto merged = vn::merge::TryAutoMerge(path, p[0], p[1], p[2]);
  if (merged && !vn::merge::ValidateMerged(path, p[0], p[1], p[2], *merged).ok)
    __builtin_trap();
  return 0;
}
