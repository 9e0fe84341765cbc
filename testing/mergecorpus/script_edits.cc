#include "testing/mergecorpus/script_edits.h"

#include "testing/mergecorpus/edit.h"

namespace vn::mergecorpus {

bool BlankLine(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

std::vector<std::pair<size_t, size_t>> LinesOf(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = LineEnd(text, pos);
    out.emplace_back(pos, end);
    pos = end;
  }
  return out;
}

std::vector<Triple> ScriptTriples(std::string_view path, std::string_view text,
                                  const ScriptShape& shape,
                                  const ScriptTexts& texts, Rng& rng,
                                  Markers& mk) {
  std::vector<Triple> out;
  if (text.empty() || text.back() != '\n') return out;
  const std::string nl(Newline(text));
  auto lines = [&](std::string s) {
    if (nl == "\n") return s;
    std::string o;
    for (char c : s) {
      if (c == '\n') o += '\r';
      o += c;
    }
    return o;
  };
  const std::vector<ScriptDecl>& d = shape.decls;
  auto add_decl = [&](size_t i, const std::string& m) {
    return Insert(text, d[i].end, lines("\n" + texts.decl(m)));
  };
  auto add_statement = [&](size_t i, const std::string& m) {
    return Insert(text, d[i].body, lines(texts.statement(m, d[i].indent)));
  };
  if (d.size() >= 2) {
    auto [a, b] = rng.TwoBelow(d.size());
    Triple t = NewTriple("insert-decls", path, text);
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {add_decl(a, o), {o}};
    t.theirs = {add_decl(b, th), {th}};
    out.push_back(std::move(t));

    auto [c, e] = rng.TwoBelow(d.size());
    Triple eb = NewTriple("edit-bodies", path, text);
    std::string o2 = mk.Ours(), th2 = mk.Theirs();
    eb.ours = {add_statement(c, o2), {o2}};
    eb.theirs = {add_statement(e, th2), {th2}};
    out.push_back(std::move(eb));
  }
  if (shape.imports != std::string_view::npos && texts.import != nullptr) {
    Triple t = NewTriple("add-imports", path, text);
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {Insert(text, shape.imports, lines(texts.import(o))), {o}};
    t.theirs = {Insert(text, shape.imports, lines(texts.import(th))), {th}};
    out.push_back(std::move(t));
  }
  if (!d.empty()) {
    size_t i = rng.Below(d.size());
    Triple t = NewTriple("same-decl", path, text);
    std::string o = mk.Ours(), th = mk.Theirs();
    t.ours = {add_statement(i, o), {o}};
    t.theirs = {add_statement(i, th), {th}};
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace vn::mergecorpus
