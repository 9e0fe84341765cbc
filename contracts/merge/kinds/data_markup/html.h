// The HTML merger's reading of a text (html_read.cc), which the merger
// (html.cc) and the validator (html_validate.cc) share: the elements of a
// document as read, and what the validation reads of base.
#ifndef VN_CONTRACTS_MERGE_KINDS_DATA_MARKUP_HTML_H_
#define VN_CONTRACTS_MERGE_KINDS_DATA_MARKUP_HTML_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/merge/kind_table.h"
#include "contracts/merge/kinds/data_markup/markup.h"

namespace vn::merge::html_kind {

struct HtmlAttr {
  std::string name, lower, value;
  bool has_val = false;
  char quote = 0;
  bool operator==(const HtmlAttr& o) const {
    return lower == o.lower && has_val == o.has_val && value == o.value;
  }
};

struct HtmlElem {
  std::string tag, lower;
  std::vector<HtmlAttr> attrs;
  bool is_void = false, self_closing = false;
  std::string text, all_text;
  bool has_text = false, has_mixed = false;
  std::vector<std::shared_ptr<const HtmlElem>> children;
  std::vector<std::string> comments, trailing;
  std::string_view raw;
  std::string indent_unit;
  markup::Layout layout;
  // A rebuilt element's three sides (base, ours, theirs), whose tags and
  // content as written it may take; null in an element as read.
  std::shared_ptr<const HtmlElem> sides[3];
};
using HElemP = std::shared_ptr<const HtmlElem>;

struct HtmlDoc {
  std::string text;
  markup::SourceText src;
  std::vector<std::string> prolog, epilog;
  std::vector<HElemP> roots;
  // The text before the root element as written, white space and all.
  std::string_view prolog_raw;
  std::map<std::string, int> ids;
  bool trailing_newline = false;
};

// Whether s holds nothing but blanks and line feeds.
bool BlankText(std::string_view s);

// Reads one side; with tree false only whether it reads and its ids.
std::unique_ptr<HtmlDoc> ReadHTML(std::string_view data, bool tree = true);

// What the validation reads of base: whether it reads as HTML, and the ids
// of its elements, counted.
struct HtmlBase {
  bool read = false;
  std::map<std::string, int> ids;
};

HtmlBase HtmlBaseOf(const HtmlDoc* doc);

// An id the merged document gives more elements than base does, when more
// than one, or nullopt.
std::optional<std::string> NewDuplicateId(
    const std::map<std::string, int>& base_ids, const HtmlDoc& merged);

Verdict validateHTMLMerged(const MergeInput& in, std::string_view merged);

}  // namespace vn::merge::html_kind

#endif  // VN_CONTRACTS_MERGE_KINDS_DATA_MARKUP_HTML_H_
