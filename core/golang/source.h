// One Go source file as the scanner and parser see it: its name, its bytes,
// the offsets at which its lines begin, and the alternative positions that
// line directives ("//line name:line:col") assign.
#ifndef VN_CORE_GOLANG_SOURCE_H_
#define VN_CORE_GOLANG_SOURCE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vn::golang {

// A position in a file: its byte offset plus 1, so that 0 means "no
// position". Positions of one file are ordered as their offsets.
using Pos = int32_t;
inline constexpr Pos kNoPos = 0;

// A position as people read it: 1-based line, 1-based byte column.
struct Position {
  std::string filename;
  int offset = 0;  // 0-based byte offset
  int line = 0;    // 0 when the position is not valid
  int column = 0;  // 0 when unknown (a line directive without a column)

  bool IsValid() const { return line > 0; }
  // "file:line:column", "file:line" without a column, "-" when invalid.
  std::string String() const;
};

class SourceFile {
 public:
  SourceFile(std::string name, std::string content);

  const std::string& Name() const { return name_; }
  std::string_view Content() const { return content_; }
  // The first position of the file and the number of bytes in it: positions
  // run from Base() to Base() + Size().
  int Base() const { return 1; }
  int Size() const { return static_cast<int>(content_.size()); }

  Pos PosAt(int offset) const { return static_cast<Pos>(offset + 1); }
  int Offset(Pos p) const { return static_cast<int>(p) - 1; }

  // The position with line directives applied (adjusted) or as it stands in
  // the bytes.
  Position PositionOf(Pos p, bool adjusted = true) const;
  // The line of p with line directives applied.
  int Line(Pos p) const { return PositionOf(p).line; }
  // The physical line of p, 1-based; 0 for kNoPos.
  int PhysicalLine(Pos p) const;
  int LineCount() const { return static_cast<int>(lines_.size()); }
  // The offset at which a physical line (1-based) begins.
  int LineStart(int line) const { return lines_[line - 1]; }
  const std::vector<int>& LineStarts() const { return lines_; }

  // Called by the scanner.
  // A line that would begin at the very end (after a final line feed) is
  // not counted: the end of the file stays on the last line.
  void AddLine(int offset) {
    if (offset < Size() && offset > lines_.back()) lines_.push_back(offset);
  }
  void AddLineInfo(int offset, std::string filename, int line, int column);

 private:
  struct LineInfo {
    int offset;
    std::string filename;
    int line;
    int column;
  };

  std::string name_;
  std::string content_;
  std::vector<int> lines_;
  std::vector<LineInfo> infos_;
};

}  // namespace vn::golang

#endif  // VN_CORE_GOLANG_SOURCE_H_
