#include "testing/gofmtcorpus/gofmtcorpus.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vn::gofmtcorpus {
namespace {

// Files gofmt rewrites (doc comments, build lines, alignment, sorting of
// imports) or refuses, besides the spread sample below.
constexpr const char* kChosen[] = {
    "/usr/share/go-1.19/src/runtime/runtime2.go",
    "/usr/share/go-1.19/src/go/types/testdata/spec/conversions.go",
    "/usr/share/go-1.19/src/go/types/testdata/fixedbugs/issue50646.go",
    "/usr/share/go-1.19/src/cmd/compile/internal/test/testdata/reproducible/"
    "issue30202.go",
    "/usr/share/go-1.19/src/io/multi_test.go",
    "/usr/share/go-1.19/src/cmd/doc/testdata/pkg.go",
    "/usr/share/go-1.19/test/fixedbugs/bug299.go",
    "/usr/share/go-1.19/test/typeparam/smoketest.go",
    "/usr/share/go-1.19/test/fixedbugs/bug088.go",
    "/usr/share/go-1.19/src/go/types/testdata/fixedbugs/issue42987.go",
    "/usr/share/gocode/src/github.com/davecgh/go-spew/spew/doc.go",
    "/usr/share/gocode/src/github.com/davecgh/go-spew/spew/bypass.go",
    "/usr/share/gocode/src/github.com/spf13/pflag/flag.go",
    "/usr/share/gocode/src/github.com/google/go-cmp/cmp/options.go",
    "/usr/share/gocode/src/golang.org/x/net/html/render_test.go",
};

// Every 200th file of the corpus and the chosen ones: gofmt's output and
// ours are the same bytes, and a file gofmt refuses we refuse.
// scripts/gofmt-corpus checks every file.
TEST(GofmtCorpus, SampleFormatsAsGofmtDoes) {
  ASSERT_TRUE(HaveGofmt()) << "gofmt is not installed (golang-go)";
  std::vector<std::string> all = GoFiles(DefaultRoots());
  ASSERT_GT(all.size(), 10000u)
      << "the Go sources are not installed (golang-1.19-src)";
  std::vector<std::string> sample;
  for (size_t i = 0; i < all.size(); i += 200) sample.push_back(all[i]);
  for (const char* f : kChosen) {
    ASSERT_TRUE(std::filesystem::exists(f)) << f;
    sample.emplace_back(f);
  }
  int same = 0, refused = 0;
  for (const std::string& f : sample) {
    FileResult r = CheckFile(f);
    if (r.outcome == Outcome::kSame) {
      ++same;
    } else if (r.outcome == Outcome::kBothRefuse) {
      ++refused;
    } else {
      ADD_FAILURE() << f << ": " << OutcomeName(r.outcome) << " at line "
                    << r.first_diff_line << "\n"
                    << (r.outcome == Outcome::kOnlyWeRefuse ? r.ours : "");
    }
  }
  EXPECT_GE(refused, 2);  // the chosen broken files
  EXPECT_GT(same, 60);
}

}  // namespace
}  // namespace vn::gofmtcorpus
