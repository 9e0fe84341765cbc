// HTML: the .html files of installed packages' documentation. The edits are
// those of XML, on a scan that knows void elements and raw-text script and
// style; no parser on the machine judges HTML strictly.
#include "testing/mergecorpus/profiles.h"
#include "testing/mergecorpus/tags.h"

namespace vn::mergecorpus {
namespace {

std::vector<Triple> HTMLTriples(std::string_view path, std::string_view text,
                                Rng& rng, Markers& mk) {
  return TagTriples(path, text, rng, mk, true);
}

Oracle NoStrictParser() { return {}; }

}  // namespace

extern const Profile kHTMLProfile = {
    "html",
    merge::FileKind::kHTML,
    {"/usr/share/doc", "/usr/lib/node_modules", "/usr/share/go-1.19"},
    "nodejs, golang-1.19-src",
    HTMLTriples,
    NoStrictParser,
};

}  // namespace vn::mergecorpus
