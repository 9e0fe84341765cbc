/*
 * Go source is formatted here by editing the parse tree and then printing it. The text is parsed
 * with its comments, the import sorter reorders specs inside the tree, and the printer writes the
 * result. Sorter and printer share one line table and one vector of comment groups: the sorter
 * merges table lines and moves positions, and the printer lays out from what it left. The sort
 * therefore has to come before the printing. Syntax errors and too deep nesting come back as the
 * error text of the result.
 */
#include "core/golang/format.h"

#include <algorithm>

#include "core/golang/literal.h"
#include "core/golang/parser.h"
#include "core/golang/printer_internal.h"

namespace vn::golang {
namespace {

using printer_internal::LineTable;

// Sorts the import specs of one run (specs on consecutive lines) by path,
// then name, then line comment; drops a spec equal in path and name to the
// next one when it has no line comment. The specs take the positions of
// the slots in order, and the comments of the run move with their specs.
class ImportSorter {
 public:
  // Holds references, so sorting edits the caller's line table and comment vector, and both must
  // outlive the sorter.
  ImportSorter(const SourceFile& src, LineTable& lines,
               std::vector<CommentGroup*>& comments)
      : src_(src), lines_(lines), comments_(comments) {}

  // Cuts the specs of a parenthesized import declaration into runs, has SortRun append each sorted
  // run to out, and writes out back over the declaration's own array.
  void Sort(File* f) {
    for (Decl* d : f->decls) {
      auto* g = As<GenDecl>(d);
      if (g == nullptr || g->tok != Token::kImport) break;  // imports lead
      if (g->lparen == kNoPos) continue;  // one spec: sorted already
      std::vector<ImportSpec*> all;
      for (Spec* s : g->specs) all.push_back(static_cast<ImportSpec*>(s));
      std::vector<ImportSpec*> out;
      size_t i = 0;
      for (size_t j = 0; j < all.size(); ++j) {
        if (j > i &&
            LineAt(NodePos(all[j])) > 1 + LineAt(NodeEnd(all[j - 1]))) {
          SortRun(all, i, j, out);
          i = j;
        }
      }
      // The last run has no gap after it to trigger the sort. With an empty import list this call
      // appends nothing.
      SortRun(all, i, all.size(), out);
      // SortRun can drop specs but never adds any, so out fits into the existing array and the
      // list is just shortened.
      Spec** data = g->specs.begin();
      for (size_t k = 0; k < out.size(); ++k) data[k] = out[k];
      g->specs = List<Spec*>(data, static_cast<uint32_t>(out.size()));
      // Dropped duplicates can leave blank lines before the parenthesis.
      if (!out.empty()) {
        int last_line = LineAt(NodePos(out.back()));
        int rparen_line = LineAt(g->rparen);
        while (rparen_line > last_line + 1) {
          --rparen_line;
          lines_.MergeLine(rparen_line);
        }
      }
    }
  }

 private:
  // Asks the line table and not the source, so lines merged earlier are already taken into
  // account. A missing position gives 0.
  int LineAt(Pos p) const {
    if (p == kNoPos) return 0;
    return lines_.LineOf(src_.Offset(p));
  }
  Pos LineStartPos(int line) const {
    return src_.PosAt(lines_.LineStart(line));
  }

  // Compares by the unquoted path, so "fmt" in double quotes and in backquotes are the same
  // import. A literal that does not unquote counts as an empty path.
  static std::string Path(const ImportSpec* s) {
    return Unquote(s->path->value).value_or("");
  }
  // An import without a name yields the empty string and so sorts before a named import of the
  // same path.
  static std::string_view Name(const ImportSpec* s) {
    return s->name != nullptr ? s->name->name : std::string_view();
  }
  static std::string CommentText(const ImportSpec* s) {
    std::string t;
    if (s->comment == nullptr) return t;
    for (const Comment* c : s->comment->list) t += c->text;
    return t;
  }

  // Sorts all[from, to) and appends the result to out. The source positions stay where they are as
  // slots, and the specs and their comments are moved onto them.
  void SortRun(std::vector<ImportSpec*>& all, size_t from, size_t to,
               std::vector<ImportSpec*>& out) {
    std::vector<ImportSpec*> specs(all.begin() + static_cast<long>(from),
                                   all.begin() + static_cast<long>(to));
    // A run of one keeps its positions and its comments untouched.
    if (specs.size() <= 1) {
      out.insert(out.end(), specs.begin(), specs.end());
      return;
    }
    struct Slot {
      Pos start, end;
    };
    // Recorded before the sort, because specs is about to be permuted while the slots must stay in
    // source order.
    std::vector<Slot> slots;
    for (ImportSpec* s : specs) slots.push_back({NodePos(s), NodeEnd(s)});
    // The comments from the start of the run's first line to the start of
    // the line after it, each given to the import it follows.
    Pos beg = LineStartPos(LineAt(slots.front().start));
    Pos end_specs = slots.back().end;
    // The last line of the table has no following line whose start could be taken, so there the
    // range ends with the last spec.
    int end_line = LineAt(end_specs);
    Pos end =
        end_line == lines_.LineCount() ? end_specs : LineStartPos(end_line + 1);
    // Starting values for the min and max below; first and last mean something only once any is
    // true.
    size_t first = comments_.size();
    size_t last = 0;
    bool any = false;
    for (size_t i = 0; i < comments_.size(); ++i) {
      const CommentGroup* g = comments_[i];
      // The groups are in position order, so nothing after the first group that reaches the end of
      // the range can belong to this run.
      if (NodeEnd(g) >= end) break;
      if (beg <= NodePos(g)) {
        first = std::min(first, i);
        last = std::max(last, i);
        any = true;
      }
    }
    std::vector<std::pair<ImportSpec*, CommentGroup*>> owned;
    if (any) {
      size_t spec_index = 0;
      for (size_t i = first; i <= last; ++i) {
        CommentGroup* g = comments_[i];
        // Moves on to the last spec that starts at or before the comment. With specs at offsets
        // 20, 30 and 40, a group at 35 goes to the second; a group ahead of 20 goes to the first.
        while (spec_index + 1 < specs.size() &&
               slots[spec_index + 1].start <= NodePos(g)) {
          ++spec_index;
        }
        owned.emplace_back(specs[spec_index], g);
      }
    }
    // Among equal path and name, a spec without a line comment has the smallest key and comes
    // first. The duplicate check below looks one spec ahead and relies on that order.
    std::stable_sort(specs.begin(), specs.end(),
                     [](const ImportSpec* a, const ImportSpec* b) {
                       std::string pa = Path(a), pb = Path(b);
                       if (pa != pb) return pa < pb;
                       if (Name(a) != Name(b)) return Name(a) < Name(b);
                       return CommentText(a) < CommentText(b);
                     });
    std::vector<ImportSpec*> deduped;
    for (size_t i = 0; i < specs.size(); ++i) {
      ImportSpec* s = specs[i];
      // Three bare "os" imports leave one, a bare and a commented one leave the commented one, and
      // two commented ones both stay, so no line comment is lost.
      bool collapse = i + 1 < specs.size() && Path(s) == Path(specs[i + 1]) &&
                      Name(s) == Name(specs[i + 1]) && s->comment == nullptr;
      if (collapse) {
        // Slots are handed out further down, so the position is still the parsed one and this
        // merges the line the dropped spec stood on.
        lines_.MergeLine(LineAt(NodePos(s)));
      } else {
        deduped.push_back(s);
      }
    }
    // The remaining specs fill the slots from the front: if one of three is dropped, slots 0 and 1
    // are used and slot 2 stays empty.
    for (size_t i = 0; i < deduped.size(); ++i) {
      ImportSpec* s = deduped[i];
      if (s->name != nullptr) s->name->name_pos = slots[i].start;
      s->path->value_pos = slots[i].start;
      s->end_pos = slots[i].end;
      // The groups owned by a spec follow it to the end of its new slot, where their comments
      // share one position.
      for (auto& [spec, g] : owned) {
        if (spec != s) continue;
        for (Comment* c : g->list) c->slash = slots[i].end;
      }
    }
    if (any) {
      // Moving the groups may have broken their position order, which the scan above depends on
      // for the next run. The stable sort keeps groups at the same slot end in their old order.
      std::stable_sort(comments_.begin() + static_cast<long>(first),
                       comments_.begin() + static_cast<long>(last) + 1,
                       [](const CommentGroup* a, const CommentGroup* b) {
                         return NodePos(a) < NodePos(b);
                       });
    }
    out.insert(out.end(), deduped.begin(), deduped.end());
  }

  const SourceFile& src_;
  LineTable& lines_;
  std::vector<CommentGroup*>& comments_;
};

}  // namespace

std::expected<std::string, std::string> FormatSource(std::string_view filename,
                                                     std::string_view src) {
  ParseOptions options;
  // FormatParsed sorts and prints from the tree's comment list, so the parse has to collect
  // comments.
  options.comments = true;
  std::unique_ptr<ParsedFile> parsed =
      ParseFile(std::string(filename), std::string(src), options);
  if (!parsed->Ok()) return std::unexpected(ErrorListText(parsed->Errors()));
  return FormatParsed(*parsed);
}

// Changes the tree it is given: specs and comments keep their new positions afterwards, even if
// printing then fails.
std::expected<std::string, std::string> FormatParsed(ParsedFile& parsed_file) {
  ParsedFile* parsed = &parsed_file;
  const std::string& filename = parsed->Source().Name();
  File* f = parsed->MutableTree();
  LineTable lines(parsed->Source());
  // The vector is a copy, so reordering it leaves the tree's own list in its order, but the groups
  // it points to are the tree's.
  std::vector<CommentGroup*> comments(f->comments.begin(), f->comments.end());
  ImportSorter(parsed->Source(), lines, comments).Sort(f);

  PrinterConfig config;
  // Together these settings give tabs of width 8 for indentation and blanks for alignment, and
  // spell 0X1F as 0x1F.
  config.use_spaces = true;
  config.tab_indent = true;
  config.normalize_numbers = true;
  config.tab_width = 8;
  printer_internal::NodeSizes sizes;
  printer_internal::Printer p(parsed->Source(), lines, config, &sizes);
  try {
    p.PrintFile(f, comments);
    return p.Finish();
  } catch (const printer_internal::TooDeep&) {
    return std::unexpected(std::string(filename) +
                           ": nesting too deep to format");
  }
}

}  // namespace vn::golang
