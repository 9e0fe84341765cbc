/*
 * Formats Go files with our formatter and with gofmt, and sorts each pair of results into an
 * outcome. GoFiles gathers the paths and CheckFile handles one of them: our formatter gets the
 * bytes read here, while gofmt runs as a process and reads the file itself. Callers should ask
 * HaveGofmt first, because CheckFile treats a gofmt that did not start as one that refused.
 */
#include "testing/gofmtcorpus/gofmtcorpus.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/base/context.h"
#include "core/golang/format.h"
#include "platform/process.h"

namespace vn::gofmtcorpus {
namespace {

// Binary mode keeps the bytes as they are, which a byte for byte comparison needs.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

const std::vector<std::string>& DefaultRoots() {
  static const std::vector<std::string> roots = {"/usr/share/go-1.19",
                                                 "/usr/share/gocode/src"};
  return roots;
}

std::vector<std::string> GoFiles(const std::vector<std::string>& roots) {
  std::vector<std::string> out;
  for (const std::string& root : roots) {
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) continue;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         it != std::filesystem::recursive_directory_iterator();
         it.increment(ec)) {
      // An error ends the walk of this root only; the files already found are kept.
      if (ec) break;
      const auto& e = *it;
      // symlink_status looks at the link itself, so a link to a .go file is skipped.
      if (e.symlink_status(ec).type() != std::filesystem::file_type::regular) {
        continue;
      }
      if (e.path().extension() == ".go") out.push_back(e.path().string());
    }
  }
  // Directory order is unspecified; sorting gives callers that sample by index a stable list.
  std::sort(out.begin(), out.end());
  return out;
}

bool HaveGofmt() { return platform::LookPath("gofmt").has_value(); }

FileResult CheckFile(const std::string& path) {
  FileResult r;
  std::string src = ReadFile(path);
  std::expected<std::string, std::string> ours =
      golang::FormatSource(path, src);
  platform::Command cmd;
  cmd.argv = {"gofmt", path};
  auto peer = platform::RunCommand(Context::Background(), cmd);
  bool peer_ok = peer.has_value() && peer->Success();
  if (peer_ok) {
    r.theirs = peer->stdout_data;
  } else if (peer.has_value()) {
    r.theirs = peer->stderr_data;
  } else {
    r.theirs = "gofmt did not start";
  }
  r.ours = ours ? *ours : ours.error();
  if (ours && peer_ok) {
    if (*ours == r.theirs) {
      r.outcome = Outcome::kSame;
      return r;
    }
    r.outcome = Outcome::kDiffer;
    int line = 1;
    // Counts the newlines in the common prefix: "a\nb\n" against "a\nc\n" share "a\n", so the line
    // is 2. If one output is a prefix of the other, the line is where the shorter one ends.
    size_t n = std::min(ours->size(), r.theirs.size());
    for (size_t i = 0; i < n && (*ours)[i] == r.theirs[i]; ++i) {
      if (r.theirs[i] == '\n') ++line;
    }
    r.first_diff_line = line;
  } else if (!ours && !peer_ok) {
    r.outcome = Outcome::kBothRefuse;
  } else if (!ours) {
    r.outcome = Outcome::kOnlyWeRefuse;
  } else {
    r.outcome = Outcome::kOnlyGofmtRefuses;
  }
  return r;
}

std::string_view OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::kSame:
      return "same";
    case Outcome::kDiffer:
      return "differ";
    case Outcome::kBothRefuse:
      return "both refuse";
    case Outcome::kOnlyWeRefuse:
      return "only we refuse";
    case Outcome::kOnlyGofmtRefuses:
      return "only gofmt refuses";
  }
  return "?";
}

}  // namespace vn::gofmtcorpus
