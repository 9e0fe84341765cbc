// Imports and references of one file: the symbols it declares, the modules
// or files it imports and every use of an identifier, each with a line, a
// character column and a one-line snippet, under caps that keep the result
// small; and, on top, where one name is declared, imported and used. Go files
// are read through the parser, the other languages line by line.
#ifndef VN_CONTRACTS_CODESEARCH_REFERENCES_H_
#define VN_CONTRACTS_CODESEARCH_REFERENCES_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/codesearch/symbols.h"

namespace vn::codesearch {

// A value below 1 means the field's default.
struct AnalysisLimits {
  int max_symbols = 512;
  int max_imports = 256;
  int max_refs_per_file = 1024;
  int max_refs_per_symbol = 16;
};

struct Import {
  std::string name;    // the local name, may be empty
  std::string target;  // the module, file or namespace as written
  std::string path;
  int line = 0;
  int column = 0;
  std::string snippet;

  bool operator==(const Import&) const = default;
};

struct Reference {
  std::string name;
  std::string kind;  // "declaration", "import" or "reference"
  std::string path;
  int line = 0;
  int column = 0;  // 0 for declarations
  std::string snippet;
  std::string target;

  bool operator==(const Reference&) const = default;
};

struct FileAnalysis {
  std::vector<Symbol> symbols;
  std::vector<Import> imports;
  std::vector<Reference> references;
  bool refs_truncated = false;
  bool refs_capped_at_file_limit = false;
  // Lower-cased identifiers that hit the per-identifier cap, sorted.
  std::vector<std::string> truncated_symbols;
};

// "" (every kind), "declaration", "import" or "reference" for the words
// users type (def, decl, imp, ref, call, usage, ...); nullopt otherwise.
std::optional<std::string> NormalizeReferenceKind(std::string_view kind);
FileAnalysis AnalyzeFileWithLimits(std::string_view path,
                                   std::string_view content,
                                   AnalysisLimits limits);
// The declarations, imports and uses of symbol in the file, of one kind or
// of all for the empty kind, sorted by path, line, column, kind and name.
std::vector<Reference> FindSymbolReferencesInFile(std::string_view path,
                                                  std::string_view content,
                                                  std::string_view symbol,
                                                  std::string_view kind,
                                                  bool case_sensitive);
bool MatchesImportName(std::string_view name, std::string_view target,
                       std::string_view query, bool case_sensitive);
// The name an import is used under: acme/tool/v2 gives tool, ./lib/util.js
// util, os.path os.
std::string ImportTargetBaseName(std::string_view target);

}  // namespace vn::codesearch

#endif  // VN_CONTRACTS_CODESEARCH_REFERENCES_H_
