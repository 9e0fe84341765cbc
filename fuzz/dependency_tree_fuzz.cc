// The local copy of a workspace's dependency tree, .vn/dependency-tree.json,
// read when the server cannot give the tree, and written back as a run that
// fetched it would write it.
#include <filesystem>
#include <fstream>

#include "cli/internal/cmd/workspace/internal.h"
#include "fuzz/fuzz.h"
#include "testing/testutil/fake_app.h"

namespace {

// A workspace whose .vn holds a slice binding, made once.
vn::testutil::FakeApp& App() {
  static vn::testutil::FakeApp* app = [] {
    auto root = std::filesystem::temp_directory_path() / "vn-fuzz-tree";
    std::filesystem::create_directories(root / ".vn");
    std::ofstream(root / ".vn" / "slice.json")
        << R"({"account":"acme","slice":"web"})";
    auto* a = new vn::testutil::FakeApp;
    a->dir = root.string();
    return a;
  }();
  return *app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ws = vn::cmd::workspacecmd;
  vn::testutil::FakeApp& app = App();
  {
    std::ofstream(app.dir + "/.vn/dependency-tree.json", std::ios::binary)
        .write(reinterpret_cast<const char*>(data),
               static_cast<std::streamsize>(size));
  }
  for (std::string_view id : {"", "st_1"}) {
    if (auto tree = ws::ReadCachedDependencyTree(app, id)) {
      ws::WriteCachedDependencyTree(app, *tree);
      (void)ws::ReadCachedDependencyTree(app, id);
    }
  }
  return 0;
}
