// The last two stages of the printer's output: elastic column alignment and
// the trimming of what it leaves.
//
// The printer writes cells ended by '\t' (a hard cell: indentation, never
// discarded) or '\v' (a soft cell: an alignment column), and lines ended by
// '\n' or '\f'; a '\f' also closes every column. Consecutive lines that
// each hold a cell in column k form a block whose cells in that column are
// padded to one width. Text between two 0xff bytes is taken as it stands:
// it ends no cell and its bytes are not white space.
#ifndef VN_CORE_GOLANG_COLUMNS_H_
#define VN_CORE_GOLANG_COLUMNS_H_

#include <string>
#include <string_view>

namespace vn::golang {

// The byte that brackets text the aligner and the trimmer pass through.
inline constexpr char kEscape = '\xff';

struct ColumnConfig {
  int min_width = 0;  // the narrowest a column is
  int tab_width = 8;  // the width of a tab when padding with tabs
  int padding = 1;    // added to the widest cell of a column
  char pad_char = ' ';
  // Columns that hold only empty soft cells take no room.
  bool discard_empty = true;
  // Leading empty cells of a line are padded with tabs whatever pad_char is.
  bool tab_indent = false;
};

// The aligned text: cells padded, every line end written as '\n'.
std::string AlignColumns(std::string_view in, const ColumnConfig& config);

// The text without escape bytes, with the blanks and tabs that end a line
// removed, '\f' written as '\n' and '\v' as '\t' (outside escaped text).
std::string TrimOutput(std::string_view in);

}  // namespace vn::golang

#endif  // VN_CORE_GOLANG_COLUMNS_H_
