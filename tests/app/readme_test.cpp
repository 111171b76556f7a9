// The README is the newcomer's guide: it names every subcommand of the program and every environment variable the
// code reads, so it cannot fall behind them unnoticed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "app/commands.h"
#include "core/cli.h"

namespace vorn::app {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The words inside the README's code spans and code blocks, where it names commands and variables. Each backtick
// opens or closes code, so a fence of three opens a block and the next fence closes it.
std::set<std::string> code_words(std::string_view text) {
  std::set<std::string> words;
  bool in_code = false;
  std::string word;
  for (char c : text) {
    if (in_code && is_word_char(c)) {
      word += c;
      continue;
    }
    if (!word.empty()) words.insert(word);
    word.clear();
    if (c == '`') in_code = !in_code;
  }
  if (!word.empty()) words.insert(word);
  return words;
}

// The names in the first word of each usage line ("  vorn-access poll|events|status <ip[:port]> <node>").
std::set<std::string> usage_names() {
  std::set<std::string> names;
  std::istringstream usage(core::usage_text());
  const std::string prefix = "  vorn-access ";
  for (std::string line; std::getline(usage, line);) {
    if (!line.starts_with(prefix)) continue;
    std::string first = line.substr(prefix.size());
    first = first.substr(0, first.find(' '));
    for (std::size_t at = 0; at <= first.size();) {
      std::size_t bar = first.find('|', at);
      if (bar == std::string::npos) bar = first.size();
      names.insert(first.substr(at, bar - at));
      at = bar + 1;
    }
  }
  return names;
}

// The quoted name right after `at` in "(" [L] "NAME", or empty when the call does not name its variable there.
std::string quoted_argument(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '(')) ++at;
  if (at < text.size() && text[at] == 'L') ++at;
  if (at >= text.size() || text[at] != '"') return "";
  std::size_t end = text.find('"', at + 1);
  return end == std::string_view::npos ? "" : std::string(text.substr(at + 1, end - at - 1));
}

// Every environment variable the code of src/ and tools/ reads. A variable named in the call itself (getenv, its
// wide and secure forms, the platform's get_environment_variable) counts; so does every "VORN_…" literal, because
// the project's own variables also reach getenv through a helper or a named constant (the config stores, the ping
// program). Tests and benchmarks set variables for the programs they run; their own knobs are theirs.
std::set<std::string> variables_read(const fs::path& root) {
  std::set<std::string> names;
  for (const char* folder : {"src", "tools"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const fs::path& path = entry.path();
      if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
      const std::string text = read_text(path);
      for (std::string_view call : {"getenv", "get_environment_variable"}) {
        for (std::size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
          std::string name = quoted_argument(text, at + call.size());
          if (!name.empty()) names.insert(name);
        }
      }
      for (std::size_t at = text.find("\"VORN_"); at != std::string::npos; at = text.find("\"VORN_", at + 1)) {
        std::size_t end = at + 1;
        while (end < text.size() && ((text[end] >= 'A' && text[end] <= 'Z') || (text[end] >= '0' && text[end] <= '9') ||
                                     text[end] == '_'))
          ++end;
        if (end < text.size() && text[end] == '"') names.insert(text.substr(at + 1, end - at - 1));
      }
    }
  }
  return names;
}

TEST(Readme, NamesEverySubcommandOfTheUsageAndTheTable) {
  const std::set<std::string> words = code_words(read_text(VORN_README));
  std::set<std::string> names = usage_names();
  ASSERT_TRUE(names.contains("poll") && names.contains("build-info")) << "the usage text was not read";
  for (const Subcommand& s : subcommands()) names.insert(s.name);
  for (const std::string& name : names) EXPECT_TRUE(words.contains(name)) << "README.md does not name `" << name << "`";
}

TEST(Readme, NamesEveryEnvironmentVariableTheCodeReads) {
  const std::set<std::string> words = code_words(read_text(VORN_README));
  const std::set<std::string> names = variables_read(VORN_SOURCE_DIR);
  // One read through a helper and one named in the call: both ways of finding a variable are working.
  ASSERT_TRUE(names.contains("VORN_REGISTRY_DIR") && names.contains("PATH")) << "the sources were not read";
  for (const std::string& name : names) EXPECT_TRUE(words.contains(name)) << "README.md does not name `" << name << "`";
}

TEST(Readme, CodeWordsAreThoseBetweenBackticks) {
  EXPECT_EQ(code_words("run `serve <db>` and ```sh\nvorn_access show x\n``` but not init-db"),
            (std::set<std::string>{"serve", "db", "sh", "vorn_access", "show", "x"}));
}

}  // namespace
}  // namespace vorn::app
