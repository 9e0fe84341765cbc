// The ten language profiles, found by extension, and the table of the
// languages' declaration rules.
#include <array>

#include "contracts/merge/kinds/brace/brace_rules.h"
#include "contracts/merge/kinds/brace/brace_syntax.h"

namespace vn::merge::brace {

namespace {

// Fields not assigned here keep the defaults Profile declares, so each builder lists only what its
// language turns on. Kotlin's single quotes hold one character, hence hasCharLiteral rather than
// hasSingleQuoteStr.
Profile KotlinProfile() {
  Profile p;
  p.lang = Lang::kKotlin;
  p.name = "kotlin";
  p.hasBlockComments = true;
  p.nestedBlockComments = true;
  p.hasCharLiteral = true;
  p.hasTripleQuoteStr = true;
  p.hasBacktickIdent = true;
  p.hasDollarInterp = true;
  p.allowUnicodeIdent = true;
  p.semicolonOptional = true;
  return p;
}

// hasDollarInterp stays unset because Swift interpolates with a backslash and parentheses, so a
// "$" in a string is plain text.
Profile SwiftProfile() {
  Profile p;
  p.lang = Lang::kSwift;
  p.name = "swift";
  p.hasBlockComments = true;
  p.nestedBlockComments = true;
  p.hasTripleQuoteStr = true;
  p.hasBacktickIdent = true;
  p.hasSwiftStrings = true;
  p.hasSwiftPreproc = true;
  p.allowUnicodeIdent = true;
  p.semicolonOptional = true;
  return p;
}

Profile DartProfile() {
  Profile p;
  p.lang = Lang::kDart;
  p.name = "dart";
  p.hasBlockComments = true;
  p.hasSingleQuoteStr = true;
  p.hasTripleQuoteStr = true;
  p.hasTripleSingleStr = true;
  p.hasDollarInterp = true;
  p.hasDartRawStrings = true;
  p.hasDollarIdent = true;
  p.allowUnicodeIdent = true;
  return p;
}

// Scala uses the single quote two ways, 'a' for a character and 'name for a symbol, so both flags
// are needed to tell them apart.
Profile ScalaProfile() {
  Profile p;
  p.lang = Lang::kScala;
  p.name = "scala";
  p.hasBlockComments = true;
  p.nestedBlockComments = true;
  p.hasCharLiteral = true;
  p.hasScalaSymbolLit = true;
  p.hasTripleQuoteStr = true;
  p.hasBacktickIdent = true;
  p.hasDollarInterp = true;
  p.hasDollarIdent = true;
  p.allowUnicodeIdent = true;
  p.semicolonOptional = true;
  return p;
}

Profile PHPProfile() {
  Profile p;
  p.lang = Lang::kPHP;
  p.name = "php";
  p.hasBlockComments = true;
  p.hasHashComments = true;
  p.hasSingleQuoteStr = true;
  p.hasMultilineQuotes = true;
  p.hasPHPEnvelope = true;
  p.hasDollarIdent = true;
  p.allowUnicodeIdent = true;
  return p;
}

Profile SolidityProfile() {
  Profile p;
  p.lang = Lang::kSolidity;
  p.name = "solidity";
  p.hasBlockComments = true;
  p.hasSingleQuoteStr = true;
  p.hasDollarIdent = true;
  return p;
}

Profile GleamProfile() {
  Profile p;
  p.lang = Lang::kGleam;
  p.name = "gleam";
  p.hasMultilineQuotes = true;
  p.semicolonOptional = true;
  return p;
}

Profile QMLProfile() {
  Profile p;
  p.lang = Lang::kQML;
  p.name = "qml";
  p.hasBlockComments = true;
  p.hasSingleQuoteStr = true;
  p.hasBacktickTemplate = true;
  p.hasDollarInterp = true;
  p.hasDollarIdent = true;
  p.allowUnicodeIdent = true;
  p.semicolonOptional = true;
  return p;
}

// The quote in a literal such as 8'hFF separates size from base, so no quote-string flag is set.
// Blocks close with words such as endmodule instead of a brace.
Profile SystemVerilogProfile() {
  Profile p;
  p.lang = Lang::kSystemVerilog;
  p.name = "systemverilog";
  p.hasBlockComments = true;
  p.hasDollarIdent = true;
  p.hasSVBacktick = true;
  p.hasSVSizedLiterals = true;
  p.hasBackslashIdent = true;
  p.keywordEndContainer = true;
  return p;
}

// A devicetree node closes with "};", so the semicolon belongs to the container.
Profile DTSProfile() {
  Profile p;
  p.lang = Lang::kDTS;
  p.name = "dts";
  p.hasBlockComments = true;
  p.hasCharLiteral = true;
  p.hasDTSPreproc = true;
  p.containerEndsSemi = true;
  return p;
}

}  // namespace

// The match is exact: the leading dot is required and case counts, so ".kt" finds a profile and
// ".KT" gives nullopt. Each call builds a new Profile, which the caller may change freely.
std::optional<Profile> ProfileForExt(std::string_view ext) {
  if (ext == ".kt" || ext == ".kts") return KotlinProfile();
  if (ext == ".swift") return SwiftProfile();
  if (ext == ".dart") return DartProfile();
  if (ext == ".scala" || ext == ".sbt") return ScalaProfile();
  if (ext == ".php" || ext == ".php3" || ext == ".php4" || ext == ".php5" ||
      ext == ".phps" || ext == ".phpt" || ext == ".phtml") {
    return PHPProfile();
  }
  if (ext == ".sol") return SolidityProfile();
  if (ext == ".gleam") return GleamProfile();
  if (ext == ".qml") return QMLProfile();
  if (ext == ".sv" || ext == ".svh") return SystemVerilogProfile();
  if (ext == ".dts") return DTSProfile();
  return std::nullopt;
}

const LangRules& RulesFor(Lang lang) {
  static const LangRules kNoRules = PendingRules(Lang::kNone);
  // The slot number is the numeric value of Lang, so the entries must stay in the enum's order. A
  // slot left out would hold a null pointer. Only addresses are stored, so the rules objects need
  // not be initialised before this table.
  static const std::array<const LangRules*, kLangCount> kTable = {
      &kNoRules,          &kKotlinRules, &kSwiftRules,
      &kDartRules,        &kScalaRules,  &kPHPRules,
      &kSolidityRules,    &kGleamRules,  &kQMLRules,
      &kSystemVerilogRules, &kDTSRules,
  };
  int i = static_cast<int>(lang);
  // A value cast from outside the enum gets the same rules as Lang::kNone, so the caller always
  // receives a valid reference.
  if (i < 0 || i >= kLangCount) return kNoRules;
  return *kTable[i];
}

}  // namespace vn::merge::brace
