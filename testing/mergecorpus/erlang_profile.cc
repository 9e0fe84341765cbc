// Erlang: the OTP sources of erlang-src. The edits add functions after
// others, expressions at the start of a one-clause function's body, and
// -include_lib lines after the last directive; Erlang's own reader
// (epp_dodger, which parses without preprocessing) is the oracle.
#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"
#include "testing/mergecorpus/script_edits.h"

namespace vn::mergecorpus {
namespace {

bool Lower(char c) { return c >= 'a' && c <= 'z'; }

// Functions of one clause: a column-0 line "name(...) ->" whose form ends
// with a line ending in "." before the next column-0 line.
ScriptShape Scan(std::string_view text) {
  ScriptShape s;
  auto lines = LinesOf(text);
  auto at = [&](size_t i) {
    std::string_view l =
        text.substr(lines[i].first, lines[i].second - lines[i].first);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) {
      l.remove_suffix(1);
    }
    return l;
  };
  bool decls_seen = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = at(i);
    if ((l.starts_with("-include") || l.starts_with("-import")) && !decls_seen) {
      s.imports = lines[i].second;
    }
    if (l.empty() || !Lower(l[0]) || !l.ends_with("->")) continue;
    decls_seen = true;
    size_t j = i + 1;
    bool one_clause = true;
    for (; j < lines.size(); ++j) {
      std::string_view c = at(j);
      if (c.empty() || c[0] == '%') continue;
      if (c[0] != ' ' && c[0] != '\t') {
        one_clause = false;
        break;
      }
      if (c.ends_with(";")) one_clause = false;
      if (c.ends_with(".")) break;
    }
    if (j >= lines.size() || !one_clause) continue;
    std::string_view body = at(i + 1);
    size_t ind = body.find_first_not_of(" \t");
    if (ind == std::string_view::npos || ind == 0) continue;
    s.decls.push_back({lines[i].first, lines[j].second, lines[i].second,
                       std::string(body.substr(0, ind)), ""});
    i = j;
  }
  return s;
}

std::string Decl(const std::string& m, const std::string&) {
  return m + "() ->\n    " + m + ".\n";
}
std::string Statement(const std::string& m, const std::string& indent) {
  return indent + "_ = " + m + ",\n";
}
std::string Import(const std::string& m) {
  return "-include_lib(\"" + m + "/include/" + m + ".hrl\").\n";
}

std::vector<Triple> ErlangTriples(std::string_view path, std::string_view text,
                                  Rng& rng, Markers& mk) {
  return ScriptTriples(path, text, Scan(text), {Decl, Statement, Import}, rng,
                       mk);
}

Oracle ErlangOracle() {
  return {{"erl", "-noshell", "-eval",
           "Loop = fun L() -> case io:get_line(\"\") of eof -> ok; Line -> "
           "P = string:trim(Line), R = case catch epp_dodger:parse_file(P) "
           "of {ok, Fs} -> case [x || {error, _} <- Fs] of [] -> \"ok\"; "
           "_ -> \"bad\" end; _ -> \"bad\" end, io:format(\"~s~n\", [R]), "
           "L() end end, Loop(), halt()."},
          "erlang-base, erlang-syntax-tools"};
}

}  // namespace

extern const Profile kErlangProfile = {
    "erlang",
    merge::FileKind::kErlang,
    {"/usr/lib/erlang/lib"},
    "erlang-src, erlang-syntax-tools",
    ErlangTriples,
    ErlangOracle,
};

}  // namespace vn::mergecorpus
