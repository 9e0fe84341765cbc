#include "testing/mergecorpus/oracle.h"

#include <stdlib.h>

#include <filesystem>
#include <sstream>

#include "core/base/context.h"
#include "platform/process.h"
#include "testing/mergecorpus/whole_file.h"

namespace vn::mergecorpus {
namespace {

namespace fs = std::filesystem;

// A folder of its own for the files the oracle reads, removed at the end.
class Scratch {
 public:
  Scratch() {
    std::string tmpl =
        (fs::temp_directory_path() / "vn-corpus-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) dir_ = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  bool ok() const { return !dir_.empty(); }
  // A file named after the original (its extension kept), holding text.
  std::string Put(std::string_view original, std::string_view text) {
    std::string path = dir_ + "/" + std::to_string(++n_) + "_" +
                       fs::path(std::string(original)).filename().string();
    WriteWhole(path, text);
    return path;
  }

 private:
  std::string dir_;
  int n_ = 0;
};

// The Python program that runs check(path) for each path read from standard
// input.
std::string PythonDriver(std::string_view body) {
  std::string program(body);
  program +=
      "\nimport sys\n"
      "for _line in sys.stdin:\n"
      "    _p = _line.rstrip('\\n')\n"
      "    try:\n"
      "        check(_p)\n"
      "        print('ok', flush=True)\n"
      "    except BaseException as _e:\n"
      "        print('bad', str(_e).replace('\\n', ' ')[:200], flush=True)\n";
  return program;
}

std::string PythonBinary() {
  // Debian's interpreter, with the parsers scripts/setup installs for it.
  return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// One pass of the oracle over texts.
std::vector<bool> JudgeOnce(const Oracle& oracle,
                            const std::vector<Item>& texts,
                            std::string* error) {
  std::vector<bool> out(texts.size(), true);
  Scratch scratch;
  if (!scratch.ok()) {
    *error = "cannot make a temporary folder";
    return out;
  }
  std::string list;
  for (const Item& t : texts) list += scratch.Put(t.name, t.text) + "\n";
  platform::Command cmd;
  cmd.argv = oracle.argv;
  cmd.stdin_data = list;
  cmd.stderr_mode = platform::Stdio::kNull;
  auto r = platform::RunCommand(Context::Background(), cmd);
  if (!r) {
    *error = "the oracle cannot be run (install " + oracle.needs +
             "): " + r.error().Text();
    return out;
  }
  std::istringstream lines(r->stdout_data);
  std::string line;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (!std::getline(lines, line)) {
      *error = "the oracle answered " + std::to_string(i) + " of " +
               std::to_string(texts.size()) + " files (needs " + oracle.needs +
               ")";
      return out;
    }
    out[i] = line == "ok";
  }
  return out;
}

}  // namespace

std::vector<bool> Judge(const Oracle& oracle, const std::vector<Item>& texts,
                        std::string* error) {
  if (oracle.argv.empty() || texts.empty()) {
    return std::vector<bool>(texts.size(), true);
  }
  std::vector<bool> out = JudgeOnce(oracle, texts, error);
  if (!error->empty()) return out;
  // A compiler run under a loaded machine now and then fails for reasons of
  // its own, which would count a sound merge as wrong: a rejected text is
  // asked once more, and only a second rejection stands.
  std::vector<size_t> rejected;
  std::vector<Item> again;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (!out[i]) {
      rejected.push_back(i);
      again.push_back(texts[i]);
    }
  }
  if (again.empty()) return out;
  std::vector<bool> second = JudgeOnce(oracle, again, error);
  for (size_t k = 0; k < rejected.size(); ++k) {
    out[rejected[k]] = second[k];
  }
  return out;
}

Oracle PythonOracle(std::string_view body, std::string_view needs) {
  return {{PythonBinary(), "-c", PythonDriver(body)}, std::string(needs)};
}

Oracle PerFileOracle(std::vector<std::string> argv, std::string_view needs) {
  std::string list = "[";
  for (const std::string& a : argv) {
    list += "'";
    for (char c : a) {
      if (c == '\\' || c == '\'') list += '\\';
      list += c;
    }
    list += "',";
  }
  list += "]";
  std::string body =
      "import subprocess\n"
      "def check(path):\n"
      "    r = subprocess.run(" +
      list +
      " + [path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)\n"
      "    if r.returncode != 0:\n"
      "        raise ValueError('exit status %d' % r.returncode)\n";
  return PythonOracle(body, needs);
}

}  // namespace vn::mergecorpus
