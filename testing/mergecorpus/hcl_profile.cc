// HCL: the .hcl, .tf and .tfvars fixtures of Debian's HCL packages. The
// edits add top-level attributes after items, attributes inside two blocks,
// attributes to one block on both sides, and change one attribute on both
// sides; no HCL parser on the machine judges the result.
#include <vector>

#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"

namespace vn::mergecorpus {
namespace {

// Offsets into the scanned text for one top-level item. A block sets close, the offset of its
// closing "}"; an attribute with a simple value sets value_start and value_end instead. A
// value_end of 0 means there is no value to replace.
struct HclItem {
  size_t start = 0, end = 0;  // its lines, end past the last line feed
  bool block = false;
  size_t close = 0;        // a block's closing line
  size_t value_start = 0;  // a one-line attribute's value
  size_t value_end = 0;
};

bool IdentStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Finds items by their first column: a line opening with a letter or underscore starts one, while
// indented lines, comments and blanks are passed over. A line it can't place empties the result,
// so HCLTriples makes nothing from that file.
std::vector<HclItem> Scan(std::string_view t) {
  std::vector<HclItem> out;
  for (size_t pos = 0; pos < t.size();) {
    size_t end = LineEnd(t, pos);
    std::string_view l = t.substr(pos, end - pos);
    if (l.empty() || !IdentStart(l[0])) {
      pos = end;
      continue;
    }
    std::string_view body = l.substr(0, l.find_last_not_of("\r\n") + 1);
    HclItem it;
    it.start = pos;
    if (body.ends_with("{")) {
      // The first "}" at the left margin ends the block; indented braces of nested blocks don't
      // match. The + 1 steps over the matched line feed. An object value such as "x = {" takes
      // this branch too.
      size_t close = t.find("\n}", pos);
      if (close == std::string_view::npos) return {};
      it.block = true;
      it.close = close + 1;
      it.end = LineEnd(t, close + 1);
    } else {
      size_t eq = body.find(" = ");
      if (eq == std::string_view::npos) return {};
      std::string_view v = body.substr(eq + 3);
      if (v.find_first_of("[{(<#/") != std::string_view::npos || v.empty()) {
        it.end = end;  // a value of its own shape: no value edits
      } else {
        // With region = "us" at pos 0, eq is 6 and the value spans 9 to 13, quotes included.
        it.value_start = pos + eq + 3;
        it.value_end = pos + body.size();
        it.end = end;
      }
    }
    out.push_back(it);
    pos = it.end;
  }
  return out;
}

std::vector<Triple> HCLTriples(std::string_view path, std::string_view text,
                               Rng& rng, Markers& mk) {
  std::vector<Triple> out;
  // An insertion at the end of the last item needs that line to be finished already.
  if (text.empty() || text.back() != '\n') return out;
  std::vector<HclItem> items = Scan(text);
  if (items.size() < 2) return out;
  std::string nl(Newline(text));
  auto triple = [&](std::string_view scenario) {
    return NewTriple(scenario, path, text);
  };
  auto attr_after = [&](size_t i, const std::string& m) {
    return Insert(text, items[i].end, m + " = 1" + nl);
  };
  // Goes in front of the closing line, so the new attribute becomes the last one in the body.
  auto attr_in = [&](size_t i, const std::string& m) {
    return Insert(text, items[i].close, "  " + m + " = 2" + nl);
  };
  auto [a, b] = rng.TwoBelow(items.size());
  Triple ins = triple("insert-decls");
  std::string o = mk.Ours(), th = mk.Theirs();
  ins.ours = {attr_after(a, o), {o}};
  ins.theirs = {attr_after(b, th), {th}};
  out.push_back(std::move(ins));

  std::vector<size_t> blocks;
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].block) blocks.push_back(i);
  }
  if (blocks.size() >= 2) {
    auto [c, d] = rng.TwoBelow(blocks.size());
    Triple t = triple("edit-bodies");
    std::string o2 = mk.Ours(), th2 = mk.Theirs();
    t.ours = {attr_in(blocks[c], o2), {o2}};
    t.theirs = {attr_in(blocks[d], th2), {th2}};
    out.push_back(std::move(t));
  }
  if (!blocks.empty()) {
    size_t k = blocks[rng.Below(blocks.size())];
    // In Terraform a locals block takes any attribute name, so it replaces the random pick; of
    // several, the last wins.
    for (size_t i : blocks) {
      if (text.substr(items[i].start).starts_with("locals {")) k = i;
    }
    Triple t = triple("add-entries");
    std::string o3 = mk.Ours(), th3 = mk.Theirs();
    t.ours = {attr_in(k, o3), {o3}};
    t.theirs = {attr_in(k, th3), {th3}};
    out.push_back(std::move(t));
  }
  // Both sides overwrite the same range with different strings, and the first replaceable value is
  // enough for one triple.
  for (const HclItem& it : items) {
    if (it.value_end == 0) continue;
    Triple t = triple("same-decl");
    std::string o4 = mk.Ours(), th4 = mk.Theirs();
    t.ours = {Replace(text, it.value_start, it.value_end, "\"" + o4 + "\""),
              {o4}};
    t.theirs = {Replace(text, it.value_start, it.value_end, "\"" + th4 + "\""),
                {th4}};
    out.push_back(std::move(t));
    break;
  }
  return out;
}

Oracle NoHCLParser() { return {}; }

}  // namespace

// A const at namespace scope has internal linkage by default; extern lets other files link to the
// profile.
extern const Profile kHCLProfile = {
    "hcl",
    merge::FileKind::kHCL,
    {"/usr/share/gocode"},
    "golang-github-hashicorp-hcl-dev, golang-github-hashicorp-hcl-v2-dev",
    HCLTriples,
    NoHCLParser,
};

}  // namespace vn::mergecorpus
