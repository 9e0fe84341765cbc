// Build constraint lines: "//go:build" expressions and the older
// "// +build" lines, read into one expression tree, written back in their
// canonical form, and the "// +build" lines that say the same as an
// expression.
#ifndef VN_CORE_GOLANG_BUILD_CONSTRAINT_H_
#define VN_CORE_GOLANG_BUILD_CONSTRAINT_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vn::golang {

class BuildExpr {
 public:
  enum class Kind { kTag, kNot, kAnd, kOr };

  static BuildExpr Tag(std::string name);
  static BuildExpr Not(BuildExpr x);
  static BuildExpr And(BuildExpr x, BuildExpr y);
  static BuildExpr Or(BuildExpr x, BuildExpr y);

  Kind kind() const { return kind_; }
  const std::string& tag() const { return tag_; }
  const BuildExpr& x() const { return *x_; }
  const BuildExpr& y() const { return *y_; }

  // "linux && (amd64 || arm64)": parentheses only where an operand of one
  // operator is a chain of the other.
  std::string String() const;

 private:
  static BuildExpr Binary(Kind kind, BuildExpr x, BuildExpr y);

  Kind kind_ = Kind::kTag;
  std::string tag_;
  std::shared_ptr<const BuildExpr> x_;
  std::shared_ptr<const BuildExpr> y_;
};

// "//go:build" alone or followed by white space.
bool IsGoBuildLine(std::string_view line);
// "//", optional white space, "+build" alone or followed by white space.
bool IsPlusBuildLine(std::string_view line);

// The expression of a "//go:build" or "// +build" line; nullopt for a line
// of neither kind or with a syntax error.
std::optional<BuildExpr> ParseBuildLine(std::string_view line);

// The "// +build" lines equal to x; one line naming the problem when x is
// too complex for that form.
std::vector<std::string> PlusBuildLines(const BuildExpr& x);

}  // namespace vn::golang

#endif  // VN_CORE_GOLANG_BUILD_CONSTRAINT_H_
