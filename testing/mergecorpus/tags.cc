/*
 * Finds the elements of an XML or HTML text and makes merge triples by adding elements and
 * changing leaf texts. Scan walks the tags once with a stack and returns a flat list in document
 * order, whose entries refer to each other by index. TagTriples takes the first entry as the root,
 * adds beside its children, then inside those children that have children of their own, and last
 * replaces the text of leaves. A text whose tags do not balance gives an empty list and so no
 * triples. The order of the draws from rng and mk is part of the result: moving one changes the
 * later triples for the same seed.
 */
#include "testing/mergecorpus/tags.h"

#include <cctype>
#include <string>
#include <vector>

#include "testing/mergecorpus/edit.h"

namespace vn::mergecorpus {
namespace {

// Expects the name in lower case. These HTML elements have no end tag, so putting one on Scan's
// stack would leave it open and spoil the nesting of what follows.
bool VoidTag(const std::string& t) {
  for (const char* v :
       {"area", "base", "br", "col", "embed", "hr", "img", "input", "link",
        "meta", "param", "source", "track", "wbr"}) {
    if (t == v) return true;
  }
  return false;
}

// For "<a>x</a>" start is 0, open_end 3, close_start 4 and end 8. An element without an end tag
// keeps close_start at 0, and its text_only stays false, so the leaf edits never use that zero.
struct XmlSpan {
  size_t start = 0, end = 0;  // the element, "<" to ">"
  size_t open_end = 0;        // just past its start tag
  size_t close_start = 0;     // its end tag ("<" of "</")
  int parent = -1;
  std::vector<size_t> children;
  bool text_only = false;  // no child elements, text without markup
};

std::vector<XmlSpan> Scan(std::string_view t, bool html) {
  std::vector<XmlSpan> out;
  std::vector<size_t> stack;
  for (size_t p = 0; p < t.size();) {
    size_t lt = t.find('<', p);
    if (lt == std::string_view::npos) break;
    // Moves p past a construct whose content is not tags, or to the end of the text when it is not
    // closed. The callers try "<!" last because it stops at the first ">", which would cut "<!-- a
    // > b -->" short.
    auto skip = [&](std::string_view open, std::string_view close) {
      if (t.substr(lt, open.size()) != open) return false;
      size_t e = t.find(close, lt + open.size());
      p = e == std::string_view::npos ? t.size() : e + close.size();
      return true;
    };
    if (skip("<!--", "-->") || skip("<![CDATA[", "]]>") || skip("<?", "?>") ||
        skip("<!", ">")) {
      continue;
    }
    size_t gt = t.find('>', lt);
    if (gt == std::string_view::npos) return {};
    if (lt + 1 >= t.size() ||
        (t[lt + 1] != '/' &&
         !std::isalpha(static_cast<unsigned char>(t[lt + 1])))) {
      p = lt + 1;  // a less-than sign in text
      continue;
    }
    // An end tag closes the innermost open element without a comparison of names. The reference
    // into out is good here because nothing is appended while it is in use.
    if (t[lt + 1] == '/') {
      if (stack.empty()) return {};
      XmlSpan& s = out[stack.back()];
      s.close_start = lt;
      s.end = gt + 1;
      std::string_view inner = t.substr(s.open_end, lt - s.open_end);
      // An "&" or "<" rules the leaf out, so replacing its text never drops an entity, a comment
      // or a CDATA section. Blank text does not count either.
      s.text_only =
          s.children.empty() &&
          inner.find_first_of("<&") == std::string_view::npos &&
          inner.find_first_not_of(" \t\r\n") != std::string_view::npos;
      stack.pop_back();
    } else {
      XmlSpan s;
      s.start = lt;
      s.open_end = gt + 1;
      s.parent = stack.empty() ? -1 : static_cast<int>(stack.back());
      // out.size() is the index this element gets when it is appended further down.
      if (!stack.empty()) out[stack.back()].children.push_back(out.size());
      size_t n = lt + 1;
      while (n < gt &&
             (std::isalnum(static_cast<unsigned char>(t[n])) || t[n] == '-'))
        ++n;
      std::string tag(t.substr(lt + 1, n - lt - 1));
      for (char& c : tag)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      bool closed = t[gt - 1] == '/' || (html && VoidTag(tag));
      // Script and style hold raw text, where "a < b" is no tag, so the scan goes on behind their
      // end tag.
      if (html && !closed && (tag == "script" || tag == "style")) {
        size_t close = t.find("</" + tag, gt);
        if (close == std::string_view::npos) return {};
        size_t cgt = t.find('>', close);
        if (cgt == std::string_view::npos) return {};
        s.end = cgt + 1;
        s.close_start = close;
        if (!stack.empty()) out[stack.back()].children.push_back(out.size());
        out.push_back(s);
        p = cgt + 1;
        continue;
      }
      if (closed) s.end = gt + 1;
      out.push_back(s);
      if (!closed) stack.push_back(out.size() - 1);
    }
    p = gt + 1;
  }
  // Something is still open, as in "<ul><li>x</ul>", where the end tag closes li and leaves ul on
  // the stack. The spans would be wrong, so none are returned.
  if (!stack.empty()) return {};
  return out;
}

}  // namespace

std::vector<Triple> TagTriples(std::string_view path, std::string_view text,
                               Rng& rng, Markers& mk, bool html) {
  std::vector<Triple> out;
  std::vector<XmlSpan> els = Scan(text, html);
  if (els.empty() || els[0].children.size() < 2) return out;
  std::string name(path);
  // The merge picks its kind by file name, so "repo/foo-1.pom" is presented as "repo/pom.xml".
  // Without a slash rfind gives npos, and adding 1 wraps to 0, which leaves "pom.xml".
  if (name.ends_with(".pom"))
    name = name.substr(0, name.rfind('/') + 1) + "pom.xml";
  std::string nl(Newline(text));
  auto triple = [&](std::string_view scenario) {
    return NewTriple(scenario, name, text);
  };
  // A new element after element e, at e's indentation when e begins a line.
  auto after = [&](size_t e, const std::string& m) {
    auto indent = IndentBefore(text, els[e].start);
    std::string piece = "<" + m + ">x</" + m + ">";
    piece = indent ? nl + *indent + piece : piece;
    return Insert(text, els[e].end, piece);
  };
  const std::vector<size_t>& top = els[0].children;
  auto [a, b] = rng.TwoBelow(top.size());
  Triple ins = triple("insert-decls");
  std::string o = mk.Ours(), th = mk.Theirs();
  ins.ours = {after(top[a], o), {o}};
  ins.theirs = {after(top[b], th), {th}};
  out.push_back(std::move(ins));

  std::vector<size_t> bodies;
  for (size_t c : top) {
    if (!els[c].children.empty()) bodies.push_back(c);
  }
  // Adds after a child drawn at random rather than right behind the start tag, so the new element
  // takes that child's indentation. The body must have children.
  auto inside = [&](size_t body, const std::string& m) {
    const auto& kids = els[body].children;
    return after(kids[rng.Below(kids.size())], m);
  };
  if (bodies.size() >= 2) {
    auto [c, d] = rng.TwoBelow(bodies.size());
    Triple t = triple("edit-bodies");
    std::string o2 = mk.Ours(), th2 = mk.Theirs();
    t.ours = {inside(bodies[c], o2), {o2}};
    t.theirs = {inside(bodies[d], th2), {th2}};
    out.push_back(std::move(t));
  }
  // Both sides edit the same body here, but each draws its own child, so the two insertions may
  // fall on one spot or on two.
  if (!bodies.empty()) {
    size_t body = bodies[rng.Below(bodies.size())];
    Triple t = triple("add-entries");
    std::string o3 = mk.Ours(), th3 = mk.Theirs();
    t.ours = {inside(body, o3), {o3}};
    t.theirs = {inside(body, th3), {th3}};
    out.push_back(std::move(t));
  }
  // The texts of two different leaves of one element changed, one on each
  // side.
  for (const XmlSpan& parent : els) {
    std::vector<size_t> leaves;
    for (size_t c : parent.children) {
      if (els[c].text_only) leaves.push_back(c);
    }
    if (leaves.size() < 2) continue;
    auto [x, y] = rng.TwoBelow(leaves.size());
    auto set = [&](size_t e, const std::string& m) {
      return Replace(text, els[e].open_end, els[e].close_start, m);
    };
    Triple t = triple("same-decl");
    std::string o4 = mk.Ours(), th4 = mk.Theirs();
    t.ours = {set(leaves[x], o4), {o4}};
    t.theirs = {set(leaves[y], th4), {th4}};
    out.push_back(std::move(t));
    // Only the first element with two such leaves is used, so a file gives at most one triple of
    // this scenario.
    break;
  }
  return out;
}

}  // namespace vn::mergecorpus
