/*
 * Gathers the language profiles, which are defined in separate source files, into one constant
 * table and gives access to it as a whole or by name. The extern declarations let the table take
 * the address of each profile without a header for each language. Both functions read that same
 * table, so a profile that is declared but not listed there can neither be iterated over nor
 * found. Nothing here changes after start-up, and callers get pointers to the profiles themselves,
 * not copies.
 */
#include "testing/mergecorpus/profiles.h"

namespace vn::mergecorpus {

// One row per language; each profile stands in <language>_profile.cc.
extern const Profile kJSONProfile;
extern const Profile kYAMLProfile;
extern const Profile kMarkdownProfile;
extern const Profile kINIProfile;
extern const Profile kPropertiesProfile;
extern const Profile kTOMLProfile;
extern const Profile kXMLProfile;
extern const Profile kHTMLProfile;
extern const Profile kJSONCProfile;
extern const Profile kHCLProfile;
extern const Profile kShellProfile;
extern const Profile kRubyProfile;
extern const Profile kElixirProfile;
extern const Profile kLuaProfile;
extern const Profile kHaskellProfile;
extern const Profile kOCamlProfile;
extern const Profile kErlangProfile;
extern const Profile kRProfile;
extern const Profile kSchemeProfile;
extern const Profile kFortranProfile;
extern const Profile kMatlabProfile;
extern const Profile kNixProfile;
extern const Profile kCppProfile;
extern const Profile kJavaProfile;
extern const Profile kCSharpProfile;
extern const Profile kPythonProfile;
extern const Profile kGoProfile;
extern const Profile kProtoProfile;
extern const Profile kTSJSProfile;
extern const Profile kRustProfile;
extern const Profile kStarlarkProfile;
extern const Profile kGoModProfile;
extern const Profile kSolidityProfile;
extern const Profile kQMLProfile;
extern const Profile kSystemVerilogProfile;
extern const Profile kPHPProfile;
extern const Profile kGleamProfile;
extern const Profile kDTSProfile;
extern const Profile kCMakeProfile;
extern const Profile kMakeProfile;
extern const Profile kPipProfile;
extern const Profile kGoSumProfile;
extern const Profile kKotlinProfile;
extern const Profile kScalaProfile;
extern const Profile kSwiftProfile;
extern const Profile kDartProfile;

namespace {

// Holds addresses, which are link-time constants, so the table is ready before any dynamic
// initialiser runs, whatever order the profiles are set up in. The table may sit in the unnamed
// namespace, but the declarations above may not: in there they would name other objects, local to
// this file. A new language needs both a declaration and a row.
const Profile* const kProfiles[] = {
    &kJSONProfile,       &kYAMLProfile, &kMarkdownProfile, &kINIProfile,
    &kPropertiesProfile, &kTOMLProfile, &kXMLProfile,      &kHTMLProfile,
    &kJSONCProfile,      &kHCLProfile,
    &kShellProfile,      &kRubyProfile, &kElixirProfile,
    &kLuaProfile,        &kHaskellProfile,
    &kOCamlProfile,      &kErlangProfile,
    &kRProfile,          &kSchemeProfile,
    &kFortranProfile,    &kMatlabProfile,     &kNixProfile,
    &kCppProfile,
    &kJavaProfile,
    &kCSharpProfile,
    &kPythonProfile,
    &kGoProfile,
    &kProtoProfile,
    &kTSJSProfile,
    &kRustProfile,
    &kStarlarkProfile,
    &kGoModProfile,
    &kSolidityProfile,
    &kQMLProfile,
    &kSystemVerilogProfile,
    &kPHPProfile,
    &kGleamProfile,
    &kDTSProfile,
    &kCMakeProfile,
    &kMakeProfile,
    &kPipProfile,
    &kGoSumProfile,
    &kKotlinProfile,
    &kScalaProfile,
    &kSwiftProfile,
    &kDartProfile,
};

}  // namespace

// The span views a static array, so it stays valid for the whole run and keeps the order of the
// rows.
std::span<const Profile* const> Profiles() { return kProfiles; }

// Compares whole names, case included: "php" finds kPHPProfile, "PHP" does not. Were two rows to
// share a name, the earlier would win.
const Profile* FindProfile(std::string_view name) {
  for (const Profile* p : kProfiles) {
    if (p->name == name) return p;
  }
  return nullptr;
}

}  // namespace vn::mergecorpus
