// The growth series of the structural merge: per kind, a generated file of
// 2,000, 8,000 and 32,000 declarations (the same parts of the most the kind's
// size bound takes, when that is fewer) where both sides add one declaration
// at one place, merged by TryAutoMerge and by the line merge, with the factor
// per doubling of each (target: at most 2.3), both peak heaps, and the time
// of one answer to the largest input the kind's size bound takes and to a
// 10 MB input (target: each under 1 s); beside them the pace of the corpus
// file of the kind's language merged slowest per byte, its worst real shape,
// and the size the slower of the two paces merges in half a second, which
// is what the bound should take.
#ifndef VN_BENCH_MERGE_GROWTH_H_
#define VN_BENCH_MERGE_GROWTH_H_

#include <cstddef>

namespace vn::bench {

// The corpus files taken per language: VN_BENCH_MERGE_FILES, else 200.
size_t FilesPerLanguage();
// Registers BM_Growth/<kind> and BM_Big/<kind> for every generated kind.
void RegisterGrowth();
// Prints the table of what the registered runs measured.
void PrintGrowthSummary();

}  // namespace vn::bench

#endif  // VN_BENCH_MERGE_GROWTH_H_
