// The brace-language engine under the Solidity, PHP, QML, SystemVerilog,
// Gleam and devicetree profiles: the first byte picks the language, the rest
// holds base, ours and theirs separated by NUL bytes, so that those
// languages' declaration recognisers, the container merge over their bodies
// and the validator see every text.
#include "fuzz/merge_kind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kPaths[] = {"A.sol",   "A.php", "A.qml",
                                       "A.sv",    "A.gleam", "A.dts"};
  if (size == 0) return 0;
  const char* path = kPaths[data[0] % (sizeof(kPaths) / sizeof(kPaths[0]))];
  return vn::fuzz::MergeKind(path, data + 1, size - 1);
}
