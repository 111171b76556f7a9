// The declared order of the folders of src/ (src/layers.txt) against every include of src/: a folder includes
// only itself and the folders below it. A failure names the file, the line and the include.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vorn::test {
namespace {

namespace fs = std::filesystem;

// The folder names of the order file, bottom first: blank lines and '#' comments skipped, blanks trimmed.
std::vector<std::string> read_layers(const fs::path& file) {
  std::vector<std::string> layers;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find('#'));
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    layers.push_back(line.substr(first, line.find_last_not_of(" \t\r") - first + 1));
  }
  return layers;
}

// One line per include of a file under root whose folder stands above the including file's folder in layers, or
// which names a folder the order does not list: "path:line: #include "folder/file.h" (what is wrong)".
std::vector<std::string> layering_faults(const fs::path& root, const std::vector<std::string>& layers) {
  std::map<std::string, std::size_t> rank;
  for (std::size_t i = 0; i < layers.size(); ++i) rank.emplace(layers[i], i);
  static const std::regex include_line(R"(^\s*#\s*include\s*"([^"/]+)/[^"]*")");
  std::vector<std::string> faults;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".h" || ext == ".hpp" || ext == ".cpp" || ext == ".inc"))
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const fs::path relative = fs::relative(file, root);
    const std::string own = relative.begin()->string();
    const auto own_rank = rank.find(own);
    std::ifstream in(file);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      std::smatch m;
      if (line.find("include") == std::string::npos || !std::regex_search(line, m, include_line)) continue;
      const std::string target = m[1].str();
      const std::string where = "src/" + relative.generic_string() + ":" + std::to_string(number) + ": " +
                                line.substr(line.find('#'));
      const auto target_rank = rank.find(target);
      if (target_rank == rank.end())
        faults.push_back(where + " (" + target + " is not a folder of the order)");
      else if (own_rank == rank.end())
        faults.push_back(where + " (" + own + " is not a folder of the order)");
      else if (target_rank->second > own_rank->second)
        faults.push_back(where + " (" + own + " may not include " + target + ", which lies above it)");
    }
  }
  return faults;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

const fs::path kSource = VORN_SOURCE_DIR;

TEST(Layers, TheOrderNamesEveryFolderOfSrcOnce) {
  const std::vector<std::string> layers = read_layers(kSource / "src" / "layers.txt");
  std::set<std::string> listed;
  for (const std::string& l : layers) EXPECT_TRUE(listed.insert(l).second) << l << " is listed twice";
  std::set<std::string> folders;
  for (const auto& entry : fs::directory_iterator(kSource / "src"))
    if (entry.is_directory()) folders.insert(entry.path().filename().string());
  EXPECT_EQ(listed, folders);
}

TEST(Layers, EveryIncludeOfSrcGoesDownward) {
  const std::vector<std::string> layers = read_layers(kSource / "src" / "layers.txt");
  ASSERT_FALSE(layers.empty());
  const std::vector<std::string> faults = layering_faults(kSource / "src", layers);
  EXPECT_TRUE(faults.empty()) << "includes against the order of src/layers.txt:\n" << joined(faults);
}

// The check itself, on a small tree: an include of a folder above is named with its file, line and text; the
// own folder, a folder below and an include without a folder pass; an unlisted folder is named too.
TEST(Layers, TheCheckNamesTheFileAndTheIncludeThatGoesUp) {
  TempDir dir;
  const fs::path root = dir.path() / "src";
  auto write = [&](const std::string& name, const std::string& text) {
    fs::create_directories((root / name).parent_path());
    std::ofstream(root / name) << text;
  };
  write("low/a.h", "#pragma once\n#include \"low/b.h\"\n");
  write("low/b.cpp", "#include \"low/b.h\"\n\n  #  include \"high/c.h\"\n#include <vector>\n#include \"gen.h\"\n");
  write("high/c.cpp", "#include \"low/a.h\"\n#include \"high/c.h\"\n#include \"other/d.h\"\n");
  const std::vector<std::string> faults = layering_faults(root, {"low", "high"});
  EXPECT_EQ(faults, (std::vector<std::string>{
                        "src/high/c.cpp:3: #include \"other/d.h\" (other is not a folder of the order)",
                        "src/low/b.cpp:3: #  include \"high/c.h\" (low may not include high, which lies above it)",
                    }));
}

TEST(Layers, TheOrderFileSkipsCommentsAndBlanks) {
  TempDir dir;
  std::ofstream(dir.path() / "layers.txt") << "# bottom first\n\nplatform\n  core  # the base\r\n\tweb\n";
  EXPECT_EQ(read_layers(dir.path() / "layers.txt"), (std::vector<std::string>{"platform", "core", "web"}));
}

}  // namespace
}  // namespace vorn::test
