// The brace-language engine under every language profile: the first byte
// picks the language, the rest holds base, ours and theirs separated by NUL
// bytes. The lexer, the file split, the import and declaration recognisers,
// the container merge and the validator all see the texts.
#include "fuzz/merge_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kPaths[] = {
      "A.kt",   "A.swift", "A.dart",  "A.scala", "A.php",
      "A.sol",  "A.gleam", "A.qml",   "A.sv",    "A.dts"};
  if (size == 0) return 0;
  const char* path = kPaths[data[0] % (sizeof(kPaths) / sizeof(kPaths[0]))];
  return vn::fuzz::MergeKind(path, data + 1, size - 1);
}
