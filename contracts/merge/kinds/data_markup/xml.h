// The XML reader (xml_read.cc) of the XML merger (xml.cc): the strict
// reader of one side into elements that keep their text as read, their
// comments and their layout.
#ifndef VN_CONTRACTS_MERGE_KINDS_DATA_MARKUP_XML_H_
#define VN_CONTRACTS_MERGE_KINDS_DATA_MARKUP_XML_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/merge/kinds/data_markup/markup.h"

namespace vn::merge::xml {

constexpr int kMaxXMLDepth = 500;

struct XmlElem {
  std::string qname;
  std::vector<std::pair<std::string, std::string>> attrs;
  bool self_closing = false;
  std::string text;
  bool has_text = false;
  bool has_mixed = false;
  std::string all_text;  // every piece of its own character data, in order
  std::vector<std::shared_ptr<const XmlElem>> children;
  std::vector<std::string> comments, trailing;
  std::string_view raw;  // empty in a rebuilt element
  std::string indent_unit = "  ";
  markup::Layout layout;
  // A rebuilt element's three sides (base, ours, theirs), whose tags and
  // content as written it may take; null in an element as read.
  std::shared_ptr<const XmlElem> sides[3];
  // Its identity among its siblings (ChildKey), made on first use: it
  // depends only on its name, attributes and children, set when read.
  mutable std::optional<std::string> key;
};
using ElemP = std::shared_ptr<const XmlElem>;

struct XmlDoc {
  std::string text;
  markup::SourceText src;
  std::vector<std::string> prolog, epilog;
  // The text before the root element as written, white space and all.
  std::string_view prolog_raw;
  ElemP root;
  bool trailing_newline = false;
};

bool Blank(std::string_view s);
std::string_view Trim(std::string_view s);
// The value of e's attribute name; null when it has none.
const std::string* Attr(const XmlElem& e, std::string_view name);

// Whether data is well-formed as the strict reader reads it.
bool WellFormed(std::string_view data);
// Reads one side; null when it is not read.
std::unique_ptr<XmlDoc> ReadXML(std::string_view data);

}  // namespace vn::merge::xml

#endif  // VN_CONTRACTS_MERGE_KINDS_DATA_MARKUP_XML_H_
