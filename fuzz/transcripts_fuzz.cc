// The transcripts coding agents leave on disk, read as the conversation of a
// changeset is gathered: the first byte picks the agent (Claude, Codex,
// Cursor, OpenCode, Antigravity), the rest is the file. The same bytes are
// also read as the workspace's transcript cursor file.
#include <filesystem>
#include <fstream>
#include <string>

#include "cli/internal/transcripts/internal.h"
#include "fuzz/fuzz.h"

namespace {

const std::filesystem::path& Root() {
  static const std::filesystem::path root = [] {
    auto dir = std::filesystem::temp_directory_path() / "vn-fuzz-transcripts";
    std::filesystem::create_directories(dir / ".vn");
    return dir;
  }();
  return root;
}

void Put(const std::filesystem::path& path, std::string_view data) {
  std::ofstream(path, std::ios::binary)
      .write(data.data(), static_cast<std::streamsize>(data.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace tr = vn::transcripts;
  std::string_view in = vn::fuzz::Bytes(data, size);
  if (in.empty()) return 0;
  static constexpr std::string_view kHarnesses[] = {"claude", "codex", "cursor",
                                                    "opencode", "antigravity"};
  const std::string_view harness =
      kHarnesses[static_cast<uint8_t>(in[0]) % std::size(kHarnesses)];
  in.remove_prefix(1);
  const std::string file = (Root() / "session.jsonl").string();
  Put(file, in);
  (void)tr::parseTranscript(harness, file);
  Put(tr::CursorPath(Root().string()), in);
  (void)tr::LoadWorkspaceCursors(Root().string());
  return 0;
}
