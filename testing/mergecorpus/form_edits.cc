#include "testing/mergecorpus/form_edits.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/strings/strings.h"
#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/script_edits.h"

namespace vn::mergecorpus {
namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

// A multi-line literal written as an opening line, the body's lines and a
// closing line ("" for none: a block scalar ends where its indentation
// does); "{}" stands for the literal's name. A body holding one of forbid
// would end the literal early or be read as other than text.
struct LiteralForm {
  std::string_view open;
  std::string_view close;
  std::vector<std::string_view> forbid;
  std::string_view body_indent = "";  // before each body line
};

struct FormLang {
  std::string_view language;
  bool reindents;  // leading blanks carry no meaning the re-indent changes
  std::vector<LiteralForm> literals;
};

const std::vector<FormLang>& FormLangs() {
  const std::vector<std::string_view> triple = {"\"\"\"", "\\"};
  static const std::vector<FormLang> langs = {
      {"cmake", true, {{"set({} [==[", "]==])", {"]=="}}}},
      {"make", false, {{"define {}", "endef", {"endef", "define"}}}},
      {"cpp",
       true,
       {{"static const char* const {} = R\"vn(", ")vn\";", {")vn"}}}},
      {"csharp", true, {{"static readonly string {} = @\"", "\";", {"\""}}}},
      {"dart", true, {{"final {} = '''", "''';", {"'''", "$", "\\"}}}},
      {"dts", true, {}},
      {"elixir", true, {{"@{} ~S\"\"\"", "\"\"\"", {"\"\"\""}}}},
      {"erlang", true, {{"-define({}, \"", "\").", {"\"", "\\", "~"}}}},
      {"fortran", true, {}},
      {"gleam", true, {{"const {} = \"", "\"", {"\"", "\\"}}}},
      {"go", true, {{"var {} = `", "`", {"`"}}}},
      {"hcl",
       true,
       {{"{} = <<EOT", "EOT", {"${", "%{", "EOT"}},
        {"{} = <<-EOT", "EOT", {"${", "%{", "EOT"}}}},
      {"html", true, {{"<pre>", "</pre>", {"</pre", "<pre"}}}},
      {"java", true, {{"static final String {} = \"\"\"", "\"\"\";", triple}}},
      {"json", true, {}},
      {"jsonc", true, {}},
      {"ini", true, {}},
      {"properties", true, {}},
      {"kotlin", true, {{"val {} = \"\"\"", "\"\"\"", {"\"\"\"", "$"}}}},
      {"lua", true, {{"local {} = [[", "]]", {"]]", "[["}}}},
      {"markdown", false, {{"```{}", "```", {"```", "~~~"}}}},
      {"matlab", true, {}},
      {"nix", true, {{"{} = ''", "'';", {"''", "${"}}}},
      {"ocaml", true, {{"let {} = {|", "|}", {"|}"}}}},
      {"php",
       true,
       {{"const {} = <<<'VNEOF'", "VNEOF;", {"VNEOF"}},
        {"const {} = <<<VNEOF", "VNEOF;", {"VNEOF", "$", "\\", "{"}}}},
      {"proto", true, {}},
      {"python",
       true,
       {{"{} = \"\"\"", "\"\"\"", triple}, {"{} = r'''", "'''", {"'''"}}}},
      {"qml", true, {}},
      {"r",
       true,
       {{"{} <- \"", "\"", {"\"", "\\"}}, {"{} <- r\"(", ")\"", {")\""}}}},
      {"ruby",
       true,
       {{"{} = <<~'VNEOF'", "VNEOF", {"VNEOF"}},
        {"{} = <<-'VNEOF'", "VNEOF", {"VNEOF"}}}},
      {"rust", true, {{"const {}: &str = r#\"", "\"#;", {"\"#"}}}},
      {"scala", true, {{"val {} = \"\"\"", "\"\"\"", {"\"\"\""}}}},
      {"scheme", true, {{"(define {} \"", "\")", {"\"", "\\"}}}},
      {"shell",
       true,
       {{"cat <<'{}' >/dev/null", "{}", {}},
        {"cat <<{} >/dev/null", "{}", {"$", "`", "\\"}}}},
      {"solidity", true, {}},
      {"starlark", true, {{"{} = \"\"\"", "\"\"\"", triple}}},
      {"systemverilog", true, {}},
      {"swift", true, {{"let {} = \"\"\"", "\"\"\"", triple}}},
      {"toml",
       true,
       {{"{} = \"\"\"", "\"\"\"", triple}, {"{} = '''", "'''", {"'''"}}}},
      {"tsjs", true, {{"const {} = `", "`;", {"`", "${", "\\"}}}},
      {"xml", true, {{"<![CDATA[", "]]>", {"]]>"}}}},
      {"yaml", false, {{"{}: |", "", {}, "  "}}},
  };
  return langs;
}

const FormLang* FormOf(std::string_view language) {
  for (const FormLang& f : FormLangs()) {
    if (f.language == language) return &f;
  }
  return nullptr;
}

std::string Named(std::string_view tmpl, std::string_view name) {
  std::string s(tmpl);
  for (size_t at = s.find("{}"); at != std::string::npos;
       at = s.find("{}", at + name.size())) {
    s.replace(at, 2, name);
  }
  return s;
}

// Whether every line end of text is nl.
bool EndsAllLines(std::string_view text, std::string_view nl) {
  for (size_t i = text.find('\n'); i != std::string_view::npos;
       i = text.find('\n', i + 1)) {
    if ((i > 0 && text[i - 1] == '\r') != (nl == "\r\n")) return false;
  }
  return true;
}

// text, whose lines all end one way, with its lines ended by nl.
std::string WithEnds(std::string_view text, std::string_view nl) {
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      out += nl;
    } else {
      out += c;
    }
  }
  return out;
}

// text re-indented: each leading tab turned into four blanks where a line
// opens with one, else each line's leading blanks doubled; nullopt when no
// line changes.
std::optional<std::string> Reindented(std::string_view text) {
  const auto lines = LinesOf(text);
  bool tabs = false;
  for (auto [s, e] : lines) {
    for (size_t i = s; i < e && (text[i] == ' ' || text[i] == '\t'); ++i) {
      tabs = tabs || text[i] == '\t';
    }
  }
  std::string out;
  bool changed = false;
  for (auto [s, e] : lines) {
    std::string_view l = text.substr(s, e - s);
    size_t n = 0;
    while (n < l.size() && (l[n] == ' ' || l[n] == '\t')) ++n;
    if (BlankLine(l) || n == 0) {
      out += l;
      continue;
    }
    for (size_t i = 0; i < n; ++i) {
      if (tabs) {
        out += l[i] == '\t' ? "    " : " ";
      } else {
        out += "  ";
      }
    }
    out += l.substr(n);
    changed = true;
  }
  if (!changed) return std::nullopt;
  return out;
}

// Up to a dozen of the lines the re-indent changed, spread over the file,
// each once in base by its text: "\n", the line as re-indented and its
// line end, so that a clean result holding base's indentation holds none.
std::vector<std::string> LayoutLines(std::string_view base,
                                     std::string_view reindented) {
  std::unordered_map<std::string_view, int> count;
  for (auto [s, e] : LinesOf(base))
    ++count[strings::TrimASCIISpace(base.substr(s, e - s))];
  const auto b = LinesOf(base), r = LinesOf(reindented);
  std::vector<std::string> changed;
  for (size_t i = 1; i < b.size() && i < r.size(); ++i) {
    std::string_view bl = base.substr(b[i].first, b[i].second - b[i].first);
    std::string_view rl =
        reindented.substr(r[i].first, r[i].second - r[i].first);
    if (bl == rl || count[strings::TrimASCIISpace(bl)] != 1 ||
        strings::TrimASCIISpace(bl).size() < 2) {
      continue;
    }
    changed.push_back("\n" + std::string(rl));
  }
  constexpr size_t kMost = 12;
  if (changed.size() <= kMost) return changed;
  std::vector<std::string> out;
  for (size_t k = 0; k < kMost; ++k) {
    out.push_back(changed[k * (changed.size() - 1) / (kMost - 1)]);
  }
  return out;
}

bool FixedFormFortran(std::string_view path) {
  for (std::string_view ext : {".f90", ".f95", ".f03", ".f08"}) {
    if (path.ends_with(ext)) return false;
  }
  return true;
}

}  // namespace

std::vector<Triple> FormTriples(std::string_view language,
                                std::string_view path, std::string_view text,
                                const Triple& decls, Rng& rng) {
  std::vector<Triple> out;
  const std::string nl(Newline(text));
  if (!EndsAllLines(text, nl)) return out;
  // The side that changes the form, and the other, which edits.
  const bool ours_forms = rng.Below(2) == 0;
  const Side& edit = ours_forms ? decls.theirs : decls.ours;
  auto make = [&](std::string_view scenario, std::string_view base,
                  std::string form_text, Side edited) {
    Triple t = NewTriple(scenario, path, base);
    Side formed{std::move(form_text), {}};
    t.ours = ours_forms ? formed : edited;
    t.theirs = ours_forms ? edited : formed;
    return t;
  };
  const bool bom = text.starts_with(kBOM);

  const FormLang* f = FormOf(language);
  if (f != nullptr && f->reindents &&
      !(language == "fortran" && FixedFormFortran(path))) {
    if (std::optional<std::string> r = Reindented(text)) {
      std::vector<std::string> layout = LayoutLines(text, *r);
      if (!layout.empty()) {
        Triple t = make("reindent-vs-edit", text, *r, edit);
        t.layout = std::move(layout);
        out.push_back(std::move(t));
      }
    }
  }

  {
    // A file of LF line ends is made CRLF by the side, or is taken as CRLF
    // for base and the edit and made LF by the side.
    const bool base_crlf = nl == "\r\n" || rng.Below(2) == 0;
    const std::string from = base_crlf ? "\r\n" : "\n";
    const std::string to = base_crlf ? "\n" : "\r\n";
    Side edited{WithEnds(edit.text, from), edit.added};
    Triple t = make("line-ends-vs-edit", WithEnds(text, from),
                    WithEnds(text, to), std::move(edited));
    t.form = Triple::Form{to, bom, true};
    out.push_back(std::move(t));
  }

  {
    // The final line end goes only where the edit leaves base's last line
    // last (else the merge's last line is the edit's and either form holds)
    // and where that line is not blank (taking its end takes the line).
    const bool drop =
        !(edit.text.size() > text.size() && edit.text.starts_with(text)) &&
        !text.ends_with(nl + nl);
    std::string formed(text);
    if (drop) formed.resize(formed.size() - nl.size());
    if (bom) {
      formed.erase(0, kBOM.size());
    } else {
      formed.insert(0, kBOM);
    }
    Triple t = make("bom-final-vs-edit", text, std::move(formed), edit);
    t.form = Triple::Form{nl, !bom, !drop};
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<Triple> LiteralTriples(std::string_view language,
                                   std::string_view path, std::string_view text,
                                   const LiteralPlace& place, Rng& rng,
                                   Markers& mk) {
  std::vector<Triple> out;
  const FormLang* f = FormOf(language);
  if (f == nullptr || f->literals.empty() || place.chunks.empty()) return out;
  const LiteralForm& form = f->literals[rng.Below(f->literals.size())];
  const std::string nl(Newline(text));
  for (std::string_view no : form.forbid) {
    if (place.body_decl.find(no) != std::string::npos) return out;
  }
  // The body: a blank line, the declaration's lines, and a blank line before
  // a closing line, so that a merge that cuts or pads the file at blank
  // lines or at a declaration's first line meets both inside the literal.
  // A body line the file does not hold and that names no marker (a
  // declaration's "key = 1") is marked too: the sides add that line with
  // their own declarations, and a line base held once inside the literal
  // would read as duplicated in a right merge.
  const std::string name = mk.Ours();
  std::unordered_set<std::string_view> in_text;
  for (auto [s, e] : LinesOf(text)) {
    in_text.insert(strings::TrimASCIISpace(text.substr(s, e - s)));
  }
  std::string literal = place.depth + Named(form.open, name) + nl + nl;
  for (auto [s, e] : LinesOf(place.body_decl)) {
    std::string l = place.body_decl.substr(s, e - s);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    if (BlankLine(l)) {
      if (!literal.ends_with(nl + nl)) literal += nl;
      continue;
    }
    if (l.find("vnCorpus") == std::string::npos &&
        !in_text.contains(strings::TrimASCIISpace(l))) {
      l += " " + name;
    }
    literal += std::string(form.body_indent) + l + nl;
  }
  if (form.close.empty()) {
    literal.resize(literal.size() - nl.size());
  } else {
    if (!literal.ends_with(nl + nl)) literal += nl;
    literal += place.depth + Named(form.close, name);
  }

  // After the declaration of a boundary chosen by the seed, the last one's
  // included, with a blank line on each side of the literal.
  const size_t n = place.chunks.size();
  const size_t b = 1 + rng.Below(n);
  size_t at, lit_start;
  std::string base(text);
  if (b < n) {
    at = place.chunks[b].first;
    lit_start = at;
    base.insert(at, literal + nl + nl);
  } else {
    at = place.chunks.back().second;
    lit_start = at + nl.size();
    base.insert(at, nl + literal + nl);
  }
  const size_t lit_line_end = lit_start + literal.size() + nl.size();
  auto bare = [&](std::string s) {
    while (s.starts_with(nl)) s.erase(0, nl.size());
    while (s.ends_with(nl + nl)) s.resize(s.size() - nl.size());
    if (!s.ends_with(nl)) s += nl;
    return s;
  };
  Triple t = NewTriple("literal-at-boundary", path, base);
  t.ours = {Insert(base, lit_start, bare(place.ours_decl) + nl),
            {place.ours_marker}};
  t.theirs = {Insert(base, lit_line_end, nl + bare(place.theirs_decl)),
              {place.theirs_marker}};
  t.kept = {literal};
  out.push_back(std::move(t));
  return out;
}

}  // namespace vn::mergecorpus
