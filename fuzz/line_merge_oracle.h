// The judgement of a clean three-way line merge in the fuzz targets of the
// two line merges: a result that loses a line a side added or both kept, or
// writes one more often than the sides justify, is a failure (a trap); one
// that git merge-file, run on the same three texts, answers otherwise (git
// conflicts, or merges clean to other bytes) is listed, one line each, in
// the file VN_FUZZ_MERGE_LIST names (nothing is listed without it), since the
// mergers keep rules of their own where git's differ.
#ifndef VN_FUZZ_LINE_MERGE_ORACLE_H_
#define VN_FUZZ_LINE_MERGE_ORACLE_H_

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "core/encoding/quote.h"
#include "testing/testutil/git_merge.h"
#include "testing/testutil/merge_check.h"

namespace vn::fuzz {

inline void JudgeCleanLineMerge(std::string_view merger, std::string_view base,
                                std::string_view ours, std::string_view theirs,
                                std::string_view merged) {
  namespace check = vn::testutil;
  if (check::BothSidesFault(base, ours, theirs, merged)) __builtin_trap();
  const char* list = std::getenv("VN_FUZZ_MERGE_LIST");
  if (list == nullptr || *list == '\0') return;
  static const check::TempDir* folder = new check::TempDir;
  const auto git = check::GitMergeFile(folder->path(), base, ours, theirs);
  if (!git || (git->clean && git->text == merged)) return;
  std::ofstream(list, std::ios::app)
      << merger
      << (git->clean ? ": clean, unlike git's clean answer: "
                     : ": clean where git conflicts: ")
      << encoding::Quote(base) << " " << encoding::Quote(ours) << " "
      << encoding::Quote(theirs) << " -> " << encoding::Quote(merged) << "\n";
}

}  // namespace vn::fuzz

#endif  // VN_FUZZ_LINE_MERGE_ORACLE_H_
