#include "platform/cmdline.h"

#include "platform/utf8.h"

namespace vorn::platform {

std::vector<std::u16string> split_windows_command_line(std::u16string_view line) {
  std::vector<std::u16string> words;
  size_t i = 0, n = line.size();
  auto is_blank = [](char16_t c) { return c == u' ' || c == u'\t'; };

  // The program word: quotes toggle and are dropped, backslashes are literal.
  {
    std::u16string word;
    bool quoted = false;
    while (i < n) {
      char16_t c = line[i];
      if (c == u'"') {
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && is_blank(c)) break;
      word.push_back(c);
      ++i;
    }
    words.push_back(std::move(word));
  }

  while (true) {
    while (i < n && is_blank(line[i])) ++i;
    if (i >= n) break;
    std::u16string word;
    bool quoted = false;
    while (i < n) {
      char16_t c = line[i];
      if (c == u'\\') {
        size_t run = 0;
        while (i < n && line[i] == u'\\') {
          ++run;
          ++i;
        }
        if (i < n && line[i] == u'"') {
          word.append(run / 2, u'\\');
          if (run % 2 == 1) {
            word.push_back(u'"');
            ++i;
          }
          // an even run leaves the quote to act as a delimiter on the next turn
        } else {
          word.append(run, u'\\');
        }
        continue;
      }
      if (c == u'"') {
        if (quoted && i + 1 < n && line[i + 1] == u'"') {
          word.push_back(u'"');
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && is_blank(c)) break;
      word.push_back(c);
      ++i;
    }
    words.push_back(std::move(word));
  }
  return words;
}

Result<std::string> utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
        return fail("命令列含有無效的 Unicode 文字");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return fail("命令列含有無效的 Unicode 文字");
    }
    append_utf8(out, cp);
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    bool valid;
    next_code_point(text, i, valid);
    if (!valid) return false;
  }
  return true;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    bool valid;
    char32_t cp = next_code_point(text, i, valid);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::u16string join_windows_command_line(const std::vector<std::string>& words) {
  std::u16string line;
  for (std::size_t w = 0; w < words.size(); ++w) {
    if (w > 0) line += u' ';
    const std::u16string word = utf8_to_utf16(words[w]);
    // The program word is read without backslash rules: quoted whole (it cannot hold a quote on Windows).
    if (w == 0) {
      line += u'"' + word + u'"';
      continue;
    }
    if (!word.empty() && word.find_first_of(u" \t\"") == std::u16string::npos) {
      line += word;
      continue;
    }
    // Inside quotes, backslashes count only before a quote: 2n before a closing quote, 2n+1 before a literal one.
    line += u'"';
    std::size_t backslashes = 0;
    for (char16_t c : word) {
      if (c == u'\\') {
        ++backslashes;
        continue;
      }
      if (c == u'"') line.append(backslashes * 2 + 1, u'\\');
      else line.append(backslashes, u'\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, u'\\');
    line += u'"';
  }
  return line;
}

}  // namespace vorn::platform
