// Conflict hunk enrichment over the hunks of the three-way line merge. The
// first byte picks the file kind (and, with its top bit, the whole-file record
// of a merge that validation refused) and the limit of one direct payload cut;
// the rest holds base, ours, theirs and the refusal's reason separated by NUL
// bytes. Records must keep to their count, side and total byte caps, and every
// side must be valid UTF-8.
#include <iterator>
#include <string>
#include <vector>

#include "contracts/mergehunks/mergehunks.h"
#include "core/diffutil/merge3.h"
#include "core/encoding/utf8.h"
#include "fuzz/fuzz.h"

namespace mh = vn::mergehunks;

namespace {

// The sides of one record within its caps; the bytes they take.
int CheckedSides(const mh::EnrichedConflictHunk& r) {
  int used = 0;
  for (const std::string* side : {&r.base, &r.ours, &r.theirs}) {
    if (side->size() > static_cast<size_t>(mh::kSideCap) ||
        !vn::encoding::ValidUTF8(*side))
      __builtin_trap();
    used += static_cast<int>(side->size());
  }
  return used;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kPaths[] = {
      "a.go",   "a.ts",  "a.tsx", "a.js",  "a.py", "a.proto", "a.rs", "A.java",
      "a.cs",   "a.c",   "a.h",   "a.cc",  "a.hpp", "a.txt",  "Makefile", "A.GO"};
  const uint8_t pick = data[0];
  const char* path = kPaths[pick % std::size(kPaths)];
  auto p = vn::fuzz::Parts(vn::fuzz::Bytes(data + 1, size - 1), 4);

  const int limit = pick >> 2;
  auto [cut, used] = mh::capUTF8Payload(p[1], limit);
  if (used != static_cast<int>(cut.size()) || used > limit ||
      !vn::encoding::ValidUTF8(cut))
    __builtin_trap();

  if (pick & 0x80) {
    auto r = mh::BuildSemanticEnrichedHunk(p[0], p[1], p[2], p[3]);
    if (r.start_line != 1 || r.end_line < 1 ||
        CheckedSides(r) > mh::kPayloadBudget)
      __builtin_trap();
    return 0;
  }
  auto merged =
      vn::diffutil::Merge3WithHunks(p[0], p[1], p[2], "local", "remote");
  std::vector<mh::ConflictHunk> in;
  for (const auto& h : merged.hunks)
    in.push_back({h.start_line, h.end_line, h.base_start_line, h.base_end_line,
                  h.base, h.ours, h.theirs});
  auto out = mh::BuildEnrichedConflictHunks(path, p[0], p[1], p[2], in);
  if (out.size() > in.size() || out.size() > static_cast<size_t>(mh::kMaxHunks))
    __builtin_trap();
  int total = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i].start_line != in[i].start_line ||
        out[i].end_line != in[i].end_line)
      __builtin_trap();
    total += CheckedSides(out[i]);
  }
  if (total > mh::kPayloadBudget) __builtin_trap();
  return 0;
}
