/*
 * Turns byte offsets into line and column numbers by binary search over two tables that the
 * scanner fills: line starts and line directives. Both must stay in rising order of offset, which
 * the adding methods ensure by ignoring an entry that does not lie beyond the last one.
 */
#include "core/golang/source.h"

#include <algorithm>

namespace vn::golang {

std::string Position::String() const {
  std::string s = filename;
  // An invalid position that has a file name prints just that name.
  if (!IsValid()) return s.empty() ? "-" : s;
  if (!s.empty()) s += ':';
  s += std::to_string(line);
  if (column != 0) {
    s += ':';
    s += std::to_string(column);
  }
  return s;
}

SourceFile::SourceFile(std::string name, std::string content)
    : name_(std::move(name)), content_(std::move(content)) {
  lines_.push_back(0);
}

void SourceFile::AddLineInfo(int offset, std::string filename, int line,
                             int column) {
  if (!infos_.empty() && infos_.back().offset >= offset) return;
  if (offset >= Size()) return;
  infos_.push_back({offset, std::move(filename), line, column});
}

int SourceFile::PhysicalLine(Pos p) const {
  if (p == kNoPos) return 0;
  int offset = Offset(p);
  auto it = std::upper_bound(lines_.begin(), lines_.end(), offset);
  return static_cast<int>(it - lines_.begin());
}

Position SourceFile::PositionOf(Pos p, bool adjusted) const {
  Position pos;
  if (p == kNoPos) return pos;
  int offset = std::clamp(Offset(p), 0, Size());
  pos.filename = name_;
  pos.offset = offset;
  int line = static_cast<int>(
      std::upper_bound(lines_.begin(), lines_.end(), offset) - lines_.begin());
  pos.line = line;
  pos.column = offset - lines_[line - 1] + 1;
  if (!adjusted || infos_.empty()) return pos;
  auto it = std::upper_bound(
      infos_.begin(), infos_.end(), offset,
      [](int off, const LineInfo& info) { return off < info.offset; });
  if (it == infos_.begin()) return pos;
  const LineInfo& info = *(it - 1);
  pos.filename = info.filename;
  int info_line = static_cast<int>(
      std::upper_bound(lines_.begin(), lines_.end(), info.offset) -
      lines_.begin());
  int distance = line - info_line;
  pos.line = info.line + distance;
  if (info.column == 0) {
    // A directive without a column leaves every column after it unknown.
    pos.column = 0;
  } else if (distance == 0) {
    pos.column = info.column + (offset - info.offset);
  }
  return pos;
}

}  // namespace vn::golang
