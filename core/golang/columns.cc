#include "core/golang/columns.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/encoding/utf8.h"

namespace vn::golang {
namespace {

struct Cell {
  size_t start = 0;  // bytes of the cell in the input
  size_t size = 0;
  int width = 0;      // characters, escape bytes not counted
  bool hard = false;  // ended by '\t'
};

// The cells of the lines read since the last flush, and the widths of the
// columns of the block being written.
class Aligner {
 public:
  Aligner(std::string_view in, const ColumnConfig& config)
      : in_(in), config_(config) {
    out_.reserve(in.size() + in.size() / 4);
  }

  std::string Run() {
    lines_.emplace_back();
    bool escaped = false;
    size_t seg = 0;  // start of the part of the cell not yet measured
    for (size_t i = 0; i < in_.size(); ++i) {
      char c = in_[i];
      if (escaped) {
        if (c == kEscape) {
          // The escaped text counts its characters, not the two escapes.
          cell_.width += Width(seg + 1, i);
          seg = i + 1;
          escaped = false;
        }
        continue;
      }
      switch (c) {
        case '\t':
        case '\v':
        case '\n':
        case '\f': {
          cell_.width += Width(seg, i);
          cell_.size = i - cell_.start;
          size_t cells = EndCell(c == '\t');
          cell_.start = i + 1;
          seg = i + 1;
          if (c == '\n' || c == '\f') {
            lines_.emplace_back();
            // A line of one cell takes part in no column, so the lines so
            // far can be written; a form feed ends every column anyway.
            if (c == '\f' || cells == 1) Flush();
          }
          break;
        }
        case kEscape:
          cell_.width += Width(seg, i);
          seg = i;
          escaped = true;
          break;
        default:
          break;
      }
    }
    // Text after the last line end is a cell of the last line.
    if (in_.size() > cell_.start) {
      // An escape left open counts both its bytes, less the two escapes.
      cell_.width += Width(seg, in_.size()) - (escaped ? 2 : 0);
      cell_.size = in_.size() - cell_.start;
      EndCell(false);
    }
    Flush();
    return std::move(out_);
  }

 private:
  int Width(size_t from, size_t to) const {
    return to > from ? static_cast<int>(
                           encoding::RuneCount(in_.substr(from, to - from)))
                     : 0;
  }

  size_t EndCell(bool hard) {
    cell_.hard = hard;
    lines_.back().push_back(cell_);
    cell_ = Cell{};
    return lines_.back().size();
  }

  void Flush() {
    Format(0, lines_.size());
    // Keep the line being filled (the last one, still empty or partial).
    std::vector<Cell> last = std::move(lines_.back());
    lines_.clear();
    lines_.push_back(std::move(last));
    widths_.clear();
  }

  // Writes lines [line0, line1), aligning the columns from widths_.size()
  // on.
  void Format(size_t line0, size_t line1) {
    size_t column = widths_.size();
    for (size_t l = line0; l < line1; ++l) {
      if (column + 1 >= lines_[l].size()) continue;
      // Line l opens a block of lines that have a cell in this column.
      WriteLines(line0, l);
      line0 = l;
      int width = config_.min_width;
      bool discardable = true;
      for (; l < line1; ++l) {
        const std::vector<Cell>& line = lines_[l];
        if (column + 1 >= line.size()) break;
        const Cell& c = line[column];
        width = std::max(width, c.width + config_.padding);
        if (c.width > 0 || c.hard) discardable = false;
      }
      if (discardable && config_.discard_empty) width = 0;
      widths_.push_back(width);
      Format(line0, l);
      widths_.pop_back();
      // Line l (if any) has no cell in this column: the loop steps over it.
      line0 = l;
    }
    WriteLines(line0, line1);
  }

  void WriteLines(size_t line0, size_t line1) {
    for (size_t l = line0; l < line1; ++l) {
      bool tabs = config_.tab_indent;
      const std::vector<Cell>& line = lines_[l];
      for (size_t j = 0; j < line.size(); ++j) {
        const Cell& c = line[j];
        if (c.size == 0) {
          if (j < widths_.size()) Pad(c.width, widths_[j], tabs);
          continue;
        }
        tabs = false;
        out_.append(in_.substr(c.start, c.size));
        if (j < widths_.size()) Pad(c.width, widths_[j], false);
      }
      // Every line but the one being filled ended with a line break.
      if (l + 1 < lines_.size()) out_.push_back('\n');
    }
  }

  void Pad(int text_width, int cell_width, bool tabs) {
    if (config_.pad_char == '\t' || tabs) {
      if (config_.tab_width == 0) return;
      int tw = config_.tab_width;
      cell_width = (cell_width + tw - 1) / tw * tw;
      int n = cell_width - text_width;
      if (n > 0) out_.append(static_cast<size_t>((n + tw - 1) / tw), '\t');
      return;
    }
    if (cell_width > text_width) {
      out_.append(static_cast<size_t>(cell_width - text_width),
                  config_.pad_char);
    }
  }

  std::string_view in_;
  const ColumnConfig& config_;
  std::vector<std::vector<Cell>> lines_;
  std::vector<int> widths_;
  Cell cell_;
  std::string out_;
};

}  // namespace

std::string AlignColumns(std::string_view in, const ColumnConfig& config) {
  return Aligner(in, config).Run();
}

std::string TrimOutput(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::string space;  // blanks and tabs not yet known to end no line
  bool escaped = false;
  auto plain = [](char c) {
    return c != ' ' && c != '\t' && c != '\v' && c != '\n' && c != '\f' &&
           c != kEscape;
  };
  for (size_t i = 0; i < in.size();) {
    if (escaped) {
      // Everything up to the closing escape is copied as it stands.
      size_t j = std::min(in.find(kEscape, i), in.size());
      out.append(in.substr(i, j - i));
      escaped = j == in.size();
      i = std::min(j + 1, in.size());
      continue;
    }
    char c = in[i];
    if (c == '\v') c = '\t';
    switch (c) {
      case ' ':
      case '\t':
        space.push_back(c);
        ++i;
        break;
      case '\n':
      case '\f':
        space.clear();
        out.push_back('\n');
        ++i;
        break;
      case kEscape:
        out.append(space);
        space.clear();
        escaped = true;
        ++i;
        break;
      default: {
        size_t j = i + 1;
        while (j < in.size() && plain(in[j])) ++j;
        out.append(space);
        space.clear();
        out.append(in.substr(i, j - i));
        i = j;
        break;
      }
    }
  }
  // Blanks at the very end stay dropped; nothing follows them.
  return out;
}

}  // namespace vn::golang
