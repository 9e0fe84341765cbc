// Pieces of the line reader shared by references.cc and
// references_imports.cc: snippets, columns and the imports of one line.
#ifndef VN_CONTRACTS_CODESEARCH_REFERENCES_INTERNAL_H_
#define VN_CONTRACTS_CODESEARCH_REFERENCES_INTERNAL_H_

#include <string>
#include <string_view>
#include <vector>

#include "contracts/codesearch/references.h"

namespace vn::codesearch::internal {

// The raw line trimmed, and cut after 180 characters with "…".
std::string TrimSnippet(std::string_view raw);
// 1 plus the blanks and tabs that begin the line.
int LeadingRuneColumn(std::string_view raw);
bool IsTSExt(std::string_view ext);
std::vector<std::string_view> Split(std::string_view s, char sep);
// Whether an import line of the extension is skipped for identifiers.
bool IsPureImportLine(std::string_view ext, std::string_view t);
// The imports of the code t of one line (raw is the whole line).
std::vector<Import> ExtractLineImports(std::string_view ext,
                                       std::string_view path, int line_no,
                                       std::string_view raw,
                                       std::string_view t);

}  // namespace vn::codesearch::internal

#endif  // VN_CONTRACTS_CODESEARCH_REFERENCES_INTERNAL_H_
