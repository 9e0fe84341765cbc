// The imports and references of one source file. The first byte picks the
// language, the rest is the file. The analysis must stay linear in the file's
// size (the seeds hold single lines of hundreds of kilobytes), and every
// snippet is at most 180 characters and the ellipsis.
#include <iterator>
#include <string_view>

#include "contracts/codesearch/references.h"
#include "core/encoding/utf8.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kPaths[] = {"a.go",    "a.ts", "a.py", "a.rs",
                                       "a.java",  "a.cs", "a.c",  "a.proto",
                                       "a.jsx"};
  std::string_view in = vn::fuzz::Bytes(data, size);
  if (in.empty()) return 0;
  const char* path =
      kPaths[static_cast<unsigned char>(in[0]) % std::size(kPaths)];
  in.remove_prefix(1);
  const auto a = vn::codesearch::AnalyzeFileWithLimits(path, in, {});
  for (const auto& r : a.references) {
    if (r.line < 1 || vn::encoding::RuneCount(r.snippet) > 181)
      __builtin_trap();
  }
  (void)vn::codesearch::FindSymbolReferencesInFile(path, in, "main", "",
                                                   false);
  return 0;
}
