// Elixir: no Debian package ships Elixir sources, so the corpus is the
// hand-written modules under fixtures/elixir. The edits add functions after
// others, statements at the end of function bodies and imports after the
// module's last directive; Elixir's own parser (Code.string_to_quoted) is
// the oracle.
#include "testing/mergecorpus/edit.h"
#include "testing/mergecorpus/profiles.h"
#include "testing/mergecorpus/script_edits.h"

namespace vn::mergecorpus {
namespace {

ScriptShape Scan(std::string_view text) {
  ScriptShape s;
  s.decls = IndentedBlocks(text, {"def", "defp"}, "end", 4, false);
  for (auto [start, end] : LinesOf(text)) {
    std::string_view l = text.substr(start, end - start);
    if (l.starts_with("  alias ") || l.starts_with("  import ") ||
        l.starts_with("  require ") || l.starts_with("  use ")) {
      s.imports = end;
    } else if (l.starts_with("  def")) {
      break;
    }
  }
  return s;
}

std::string Decl(const std::string& m, const std::string& indent) {
  return indent + "def " + m + ", do: :" + m + "\n";
}
std::string Statement(const std::string& m, const std::string& indent) {
  return indent + "_ = :" + m + "\n";
}
std::string Import(const std::string& m) {
  return "  import Vn, only: [" + m + ": 0]\n";
}

std::vector<Triple> ElixirTriples(std::string_view path, std::string_view text,
                                  Rng& rng, Markers& mk) {
  return ScriptTriples(path, text, Scan(text), {Decl, Statement, Import}, rng,
                       mk);
}

Oracle ElixirOracle() {
  return {{"elixir", "-e",
           "for line <- IO.stream(:stdio, :line) do\n"
           "  path = String.trim_trailing(line, \"\\n\")\n"
           "  case Code.string_to_quoted(File.read!(path)) do\n"
           "    {:ok, _} -> IO.puts(\"ok\")\n"
           "    _ -> IO.puts(\"bad\")\n"
           "  end\n"
           "end\n"},
          "elixir"};
}

}  // namespace

extern const Profile kElixirProfile = {
    "elixir",
    merge::FileKind::kElixir,
    {VN_MERGECORPUS_FIXTURES "/elixir"},
    "elixir",
    ElixirTriples,
    ElixirOracle,
};

}  // namespace vn::mergecorpus
