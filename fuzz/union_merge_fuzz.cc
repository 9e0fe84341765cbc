// The union merge a merge rule can ask for. Base, local and remote are
// separated by NUL bytes. The result is whole lines; when the local side
// changed nothing it is the remote side's lines.
#include <string>

#include "contracts/mergerules/mergerules.h"
#include "fuzz/fuzz.h"

namespace {

std::string Lines(std::string_view text) {
  std::string out;
  for (const auto& l : vn::mergerules::SplitLines(text)) out += l + "\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto p = vn::fuzz::Parts(vn::fuzz::Bytes(data, size), 3);
  std::string merged = vn::mergerules::MergeUnion(p[0], p[1], p[2]);
  if (!merged.empty() && merged.back() != '\n') __builtin_trap();
  if (vn::mergerules::MergeUnion(p[0], p[0], p[2]) != Lines(p[2]))
    __builtin_trap();
  return 0;
}
