// The validation of a merged HTML text: it must read where the sides do and
// give no id to more elements than base does.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "contracts/merge/kinds/data_markup/html.h"
#include "core/encoding/quote.h"

namespace vn::merge::html_kind {

HtmlBase HtmlBaseOf(const HtmlDoc* doc) {
  if (doc == nullptr) return {};
  return {true, doc->ids};
}

std::optional<std::string> NewDuplicateId(
    const std::map<std::string, int>& base_ids, const HtmlDoc& merged) {
  for (const auto& [id, n] : merged.ids) {
    auto it = base_ids.find(id);
    if (n > 1 && n > (it == base_ids.end() ? 0 : it->second)) return id;
  }
  return std::nullopt;
}

Verdict validateHTMLMerged(const MergeInput& in, std::string_view merged) {
  // Base as the merger read it, when it read it as it stands.
  const std::shared_ptr<const HtmlBase> b =
      ReadOnce<HtmlBase>(in, in.base, [](std::string_view text) {
        return HtmlBaseOf(ReadHTML(text, false).get());
      });
  if (!b->read || CheckedAlready(in, merged)) return Verdict::Valid();
  auto m = ReadHTML(merged, false);
  if (m) {
    if (auto id = NewDuplicateId(b->ids, *m)) {
      return Verdict::Invalid("html: duplicate element id " +
                              encoding::Quote(*id));
    }
    return Verdict::Valid();
  }
  if (ReadHTML(in.ours, false) && ReadHTML(in.theirs, false)) {
    return Verdict::Invalid(
        "html: merged output has malformed or unbalanced tags");
  }
  return Verdict::Valid();
}

}  // namespace vn::merge::html_kind
