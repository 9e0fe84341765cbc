// Which .vornwell file governs a repository path: a file in the .vornwell
// directory of /acme/app governs everything below /acme/app/, the nearest such
// file wins, and the search never leaves the account's top folder. Files are
// read and parsed through callbacks; the package does no input or output of its
// own.
#ifndef VN_CONTRACTS_VORNWELLCFG_RESOLVER_H_
#define VN_CONTRACTS_VORNWELLCFG_RESOLVER_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"

namespace vn::vornwellcfg {

// ".vornwell/" and the name, or empty when the name is unusable (empty, or
// holding two dots in a row).
std::string NormalizeConfigRel(std::string_view name);

// The folder that owns a configuration file: /acme/app/.vornwell/merge.yaml
// with the name merge.yaml gives /acme/app.
std::string ConfigDir(std::string_view config_path, std::string_view name);

// The candidate configuration files for a path, nearest first, ending at the
// account root. An empty account takes the path's first segment.
std::vector<std::string> ConfigPaths(std::string_view account,
                                     std::string_view path,
                                     std::string_view name);

// The bytes of a configuration file, or found false when there is none.
struct ConfigFile {
  std::string bytes;
  bool found = false;
};
using ReadConfigFunc =
    std::function<Result<ConfigFile>(const Context&, const std::string& tree_id,
                                     const std::string& config_path)>;

// A cache of parsed configuration files of one name, per tree id and path. T is
// the parsed record; a null handle means there is no file.
template <typename T>
class Resolver {
 public:
  using Parsed = std::shared_ptr<const T>;
  using ParseFunc = std::function<Result<Parsed>(const std::string& folder,
                                                 const std::string& bytes)>;

  struct Lookup {
    std::string config_path;
    Parsed value;
    bool ok = false;
  };

  Resolver(std::string filename, ReadConfigFunc read, ParseFunc parse)
      : filename_(std::move(filename)),
        read_(std::move(read)),
        parse_(std::move(parse)) {}

  // The file at exactly config_path: (value, ok) with ok true when it exists
  // and parsed. Hits, misses and errors are all cached.
  Result<std::pair<Parsed, bool>> Resolve(const Context& ctx,
                                          const std::string& tree_id,
                                          const std::string& config_path) {
    Key key{tree_id, config_path};
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = cache_.find(key);
      if (it != cache_.end()) return it->second.Get();
    }
    if (!read_ || !parse_) return Fail("config resolver is not configured");
    // Read and parse without the lock so slow reads do not hold up other keys.
    Entry entry;
    Result<ConfigFile> file = read_(ctx, tree_id, config_path);
    if (!file) {
      entry.err = file.error();
    } else if (file->found) {
      Result<Parsed> parsed =
          parse_(ConfigDir(config_path, filename_), file->bytes);
      if (!parsed) {
        entry.err = parsed.error();
      } else {
        entry.value = *parsed;
        entry.ok = true;
      }
    }
    std::lock_guard<std::mutex> lock(mu_);
    auto [it, inserted] = cache_.emplace(key, std::move(entry));
    return it->second.Get();
  }

  // The nearest existing file above path. A read or parse error of a nearer
  // candidate ends the search even when a farther file exists.
  Result<Lookup> Nearest(const Context& ctx, const std::string& tree_id,
                         std::string_view account, std::string_view path) {
    for (const std::string& candidate : ConfigPaths(account, path, filename_)) {
      VN_TRY(r, Resolve(ctx, tree_id, candidate));
      if (r.second) return Lookup{candidate, r.first, true};
    }
    return Lookup{};
  }

  const std::string& filename() const { return filename_; }

 private:
  struct Key {
    std::string tree_id;
    std::string config_path;
    bool operator<(const Key& o) const {
      return std::tie(tree_id, config_path) <
             std::tie(o.tree_id, o.config_path);
    }
  };
  struct Entry {
    Parsed value;
    bool ok = false;
    std::optional<Error> err;
    Result<std::pair<Parsed, bool>> Get() const {
      if (err) return Fail(*err);
      return std::make_pair(value, ok);
    }
  };

  std::string filename_;
  ReadConfigFunc read_;
  ParseFunc parse_;
  std::mutex mu_;
  std::map<Key, Entry> cache_;
};

}  // namespace vn::vornwellcfg

#endif  // VN_CONTRACTS_VORNWELLCFG_RESOLVER_H_
