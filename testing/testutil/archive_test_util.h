// Job archives for tests, written by Python's tarfile so that they come from
// an independent writer.
#ifndef VN_TESTING_TESTUTIL_ARCHIVE_TEST_UTIL_H_
#define VN_TESTING_TESTUTIL_ARCHIVE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/testutil/testutil.h"

namespace vn::runnerops {

// Writes a gzip-compressed tar with Python's tarfile, so the archives are
// made by an independent writer: entries {"name", "type": file|symlink|dir|
// hardlink, "data", "size" (zero bytes), "mode", "target"}.
inline void MakeArchive(const std::string& out, const nlohmann::json& entries) {
  testutil::TempDir scratch;
  testutil::WriteFile(scratch / "entries.json", entries.dump());
  testutil::WriteFile(scratch / "make.py", R"PY(
import io, json, sys, tarfile
entries = json.load(open(sys.argv[1]))
with tarfile.open(sys.argv[2], "w:gz", format=tarfile.GNU_FORMAT) as t:
    for e in entries:
        i = tarfile.TarInfo(e["name"])
        i.mode = e.get("mode", 0o644)
        kind = e.get("type", "file")
        data = None
        if kind == "file":
            raw = e.get("data", "").encode() if "size" not in e else b"\0" * e["size"]
            i.size = len(raw)
            data = io.BytesIO(raw)
        elif kind == "symlink":
            i.type = tarfile.SYMTYPE
            i.linkname = e["target"]
        elif kind == "hardlink":
            i.type = tarfile.LNKTYPE
            i.linkname = e["target"]
        elif kind == "dir":
            i.type = tarfile.DIRTYPE
        t.addfile(i, data)
)PY");
  std::string cmd = "python3 " + (scratch / "make.py") + " " +
                    (scratch / "entries.json") + " " + out;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace vn::runnerops

#endif  // VN_TESTING_TESTUTIL_ARCHIVE_TEST_UTIL_H_
