/*
 * Turns typed text into the one form in which a user name is checked, and refuses names on a fixed
 * list. Normalize first runs NormalizeSyntax, which trims, folds and checks the text, and then
 * looks the result up with IsReserved. That order matters because the list holds normalised names
 * and the lookup is exact. The list is built once, on first use, and is not changed afterwards.
 */
#include "contracts/usernames/usernames.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>

namespace vn::usernames {

namespace {

// Administrative, support, security and service words.
constexpr std::array<std::string_view, 25> kSystemNames = {
    "admin",     "administrator", "root",      "system",    "support",
    "security",  "help",          "helpdesk",  "moderator", "staff",
    "official",  "verified",      "billing",   "abuse",     "postmaster",
    "webmaster", "hostmaster",    "noreply",   "no-reply",  "service",
    "operator",  "sysadmin",      "superuser", "anonymous", "trust-and-safety",
};

// The product's own names.
constexpr std::array<std::string_view, 9> kProductNames = {
    "vornwell",      "vornwell-bot",    "vornwell-admin",
    "vornwell-team", "vornwell-ci",     "vornwell-agent",
    "vornwell-help", "vornwell-runner", "vornwell-security",
};

// Well-known brands and platforms.
constexpr std::array<std::string_view, 50> kBrandNames = {
    "google",  "github",     "gitlab",    "bitbucket", "microsoft",
    "apple",   "amazon",     "meta",      "facebook",  "instagram",
    "twitter", "openai",     "anthropic", "claude",    "chatgpt",
    "gemini",  "copilot",    "cursor",    "slack",     "discord",
    "stripe",  "paypal",     "netflix",   "spotify",   "linkedin",
    "youtube", "tiktok",     "reddit",    "dropbox",   "atlassian",
    "docker",  "kubernetes", "linux",     "ubuntu",    "debian",
    "mozilla", "firefox",    "chrome",    "android",   "windows",
    "oracle",  "nvidia",     "intel",     "samsung",   "tesla",
    "shopify", "cloudflare", "vercel",    "heroku",    "npmjs",
};

// Well-known public figures.
constexpr std::array<std::string_view, 36> kPublicFigureNames = {
    "elonmusk",       "billgates",    "satyanadella",   "sundarpichai",
    "timcook",        "jeffbezos",    "markzuckerberg", "samaltman",
    "linustorvalds",  "darioamodei",  "jensenhuang",    "barackobama",
    "joebiden",       "donaldtrump",  "taylorswift",    "stevejobs",
    "warrenbuffett",  "larrypage",    "sergeybrin",     "jackdorsey",
    "gvanrossum",     "dhh-official", "kamalaharris",   "oprah",
    "beyonce",        "rihanna",      "obama",          "pope-francis",
    "kingcharles",    "narendramodi", "xijinping",      "vladimirputin",
    "emmanuelmacron", "olafscholz",   "rishisunak",     "justintrudeau",
};

// Merges the four lists into one set, so a name present in two of them would count once in
// ReservedCount. Entries have to be in normalised form: one with a capital or "_" could never
// equal what Normalize looks up. The local static is initialised once even with several threads,
// and the set is never deleted, so it stays usable while other statics are destroyed at exit.
// std::less<> allows a lookup by string_view without building a string.
const std::set<std::string, std::less<>>& Reserved() {
  static const auto* set = [] {
    auto* s = new std::set<std::string, std::less<>>();
    for (auto n : kSystemNames) s->emplace(n);
    for (auto n : kProductNames) s->emplace(n);
    for (auto n : kBrandNames) s->emplace(n);
    for (auto n : kPublicFigureNames) s->emplace(n);
    return s;
  }();
  return *set;
}

// Covers six ASCII blanks whatever the locale, and accepts negative char values, for which
// std::isspace is undefined.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

}  // namespace

vn::Result<std::string> NormalizeSyntax(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  std::string s(text);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  // The checks run in a fixed order and the first to fail gives the text. Blanks are gone by now,
  // so "   " counts as empty.
  if (s.empty()) return vn::Fail("username is required");
  if (s.size() > kMaxLength) {
    return vn::Fail("username must be " + std::to_string(kMaxLength) +
                    " characters or fewer");
  }
  // Underscores are dashes by now, so "_abc" is refused here as "-abc".
  if (s.front() == '-' || s.back() == '-') {
    return vn::Fail("username must not start or end with '-'");
  }
  bool ok = std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!ok)
    return vn::Fail("username may contain only letters, numbers, '-' or '_'");
  // Coming last, this leaves "a!" to be refused for its character and "-a" for its dash, not for
  // their length.
  if (s.size() < kMinLength) {
    return vn::Fail("username must be at least " + std::to_string(kMinLength) +
                    " characters");
  }
  return s;
}

vn::Result<std::string> Normalize(std::string_view text) {
  VN_TRY(name, NormalizeSyntax(text));
  if (IsReserved(name)) return vn::Fail("username is reserved");
  return name;
}

bool IsReserved(std::string_view name) { return Reserved().contains(name); }

size_t ReservedCount() { return Reserved().size(); }

}  // namespace vn::usernames
