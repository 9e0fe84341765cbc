// A second process for the object cache tests.
//
//   vn_cache_test_writer put ROOT SOURCES WHICH ROUNDS
//     stores every file of the folder SOURCES into the cache at ROOT, ROUNDS
//     times over, by bytes, by reader or by file as WHICH (a number) and the
//     file's index choose, and checks each returned hash against the file's
//     own. Later rounds commit into shard folders this process already knows,
//     which a sweeper may have removed meanwhile.
//   vn_cache_test_writer pack ROOT SOURCES ROUNDS
//     stores every file of the folder SOURCES into the cache at ROOT through
//     one pack writer a round, ROUNDS times over, and checks each hash.
//   vn_cache_test_writer sweep ROOT ROUNDS
//     removes every object file and shard folder it finds, ROUNDS times over,
//     as another process's prune would.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "client/cache/object_cache.h"
#include "core/objectid/objectid.h"

namespace {

using vn::cache::ObjectCache;
namespace platform = vn::platform;

class StringReader : public vn::cache::Reader {
 public:
  explicit StringReader(std::string_view s) : s_(s) {}
  vn::Result<size_t> Read(char* buf, size_t n) override {
    // Odd-sized steps, so the cache's buffer is filled across several reads.
    n = std::min({n, s_.size(), size_t{7919}});
    std::copy_n(s_.data(), n, buf);
    s_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view s_;
};

int Put(const std::string& root, const std::string& sources, int which,
        int rounds) {
  auto cache = ObjectCache::New(root);
  if (!cache) {
    std::fprintf(stderr, "open: %s\n", cache.error().Text().c_str());
    return 1;
  }
  auto names = platform::ReadDirNames(sources);
  if (!names) return 1;
  std::sort(names->begin(), names->end());
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < names->size(); ++i) {
      const std::string path = platform::Join(sources, (*names)[i]);
      auto data = platform::ReadFile(path);
      if (!data) return 1;
      vn::Result<vn::cache::Object> got;
      switch ((i + static_cast<size_t>(which)) % 3) {
        case 0:
          got = (*cache)->PutBytes(*data);
          break;
        case 1: {
          StringReader r(*data);
          got = (*cache)->PutReader(r);
          break;
        }
        default:
          got = (*cache)->PutFile(path);
      }
      if (!got) {
        std::fprintf(stderr, "put %s: %s\n", path.c_str(),
                     got.error().Text().c_str());
        return 1;
      }
      if (got->content_hash != vn::objectid::RawContentHash(*data) ||
          got->size != static_cast<int64_t>(data->size())) {
        std::fprintf(stderr, "put %s: wrong hash %s\n", path.c_str(),
                     got->content_hash.c_str());
        return 1;
      }
    }
  }
  return 0;
}

int Pack(const std::string& root, const std::string& sources, int rounds) {
  auto cache = ObjectCache::New(root);
  auto names = platform::ReadDirNames(sources);
  if (!cache || !names) return 1;
  for (int round = 0; round < rounds; ++round) {
    auto pack = (*cache)->StartPack();
    for (const auto& name : *names) {
      auto data = platform::ReadFile(platform::Join(sources, name));
      if (!data) return 1;
      auto got = pack->Put(*data);
      if (!got || got->content_hash != vn::objectid::RawContentHash(*data)) {
        std::fprintf(stderr, "pack %s failed\n", name.c_str());
        return 1;
      }
    }
    if (auto s = pack->Finish(); !s) {
      std::fprintf(stderr, "finish: %s\n", s.error().Text().c_str());
      return 1;
    }
  }
  return 0;
}

int Sweep(const std::string& root, int rounds) {
  const std::string objects = root + "/objects/sha256";
  for (int r = 0; r < rounds; ++r) {
    auto tops = platform::ReadDirNames(objects);
    if (!tops) continue;
    for (const auto& top : *tops) {
      const std::string a = objects + "/" + top;
      auto seconds = platform::ReadDirNames(a);
      if (!seconds) continue;
      for (const auto& second : *seconds) {
        const std::string b = a + "/" + second;
        if (auto files = platform::ReadDirNames(b)) {
          for (const auto& f : *files) {
            (void)vn::cache::internal::RemoveCacheFile(b + "/" + f);
          }
        }
        (void)platform::Remove(b);
      }
      (void)platform::Remove(a);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "put") {
    return Put(args[1], args[2], std::stoi(args[3]), std::stoi(args[4]));
  }
  if (args.size() == 4 && args[0] == "pack") {
    return Pack(args[1], args[2], std::stoi(args[3]));
  }
  if (args.size() == 3 && args[0] == "sweep") {
    return Sweep(args[1], std::stoi(args[2]));
  }
  std::fprintf(stderr, "usage: vn_cache_test_writer put|pack|sweep ...\n");
  return 2;
}
