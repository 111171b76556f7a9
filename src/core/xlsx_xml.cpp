#include "core/xlsx_xml.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace vorn::core {

namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads a whole run of digits of the radix as a number; none when it is empty, has another character or
// exceeds the Unicode range (so that a long run cannot overflow).
std::optional<std::uint32_t> parse_reference_number(std::string_view digits, int radix) {
  std::uint32_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [stop, ec] = std::from_chars(digits.data(), end, value, radix);
  if (ec != std::errc() || stop != end || value > 0x10FFFF) return std::nullopt;
  return value;
}

// The replacement of one entity name (the text between "&" and ";"), or none to keep it as written.
std::optional<std::string> entity_text(std::string_view name) {
  if (name == "amp") return "&";
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  if (!name.starts_with('#')) return std::nullopt;
  std::optional<std::uint32_t> number =
      name.starts_with("#x") ? parse_reference_number(name.substr(2), 16) : parse_reference_number(name.substr(1), 10);
  if (!number || (*number >= 0xD800 && *number <= 0xDFFF)) return std::nullopt;
  std::string out;
  append_utf8(out, static_cast<char32_t>(*number));
  return out;
}

}  // namespace

std::string strip_xml_prefixes(std::string_view xml) {
  std::string out(xml);
  strip_xml_prefixes_in_place(out);
  return out;
}

void strip_xml_prefixes_in_place(std::string& xml) {
  // Only names get shorter, so the text is rewritten front to back: the write position never passes the read
  // position, and what is still to be read is untouched. Without prefixes nothing moves at all.
  char* d = xml.data();
  const size_t n = xml.size();
  size_t write = 0, pos = 0;
  auto keep = [&](size_t from, size_t length) {
    if (write != from) std::memmove(d + write, d + from, length);
    write += length;
  };
  while (pos < n) {
    size_t lt = xml.find('<', pos);
    if (lt == std::string::npos) {
      keep(pos, n - pos);
      break;
    }
    keep(pos, lt + 1 - pos);
    size_t name_start = lt + 1;
    // Processing instructions and declarations keep their names, colons and all.
    bool markup = name_start < n && (d[name_start] == '?' || d[name_start] == '!');
    if (name_start < n && d[name_start] == '/') {
      keep(name_start, 1);
      ++name_start;
    }
    size_t name_end = name_start;
    while (name_end < n && !is_xml_space(d[name_end]) && d[name_end] != '>' && d[name_end] != '/') ++name_end;
    std::string_view name(d + name_start, name_end - name_start);
    size_t colon = name.find(':');
    if (!markup && colon != std::string_view::npos) name_start += colon + 1;
    keep(name_start, name_end - name_start);
    pos = name_end;
  }
  xml.resize(write);
}

std::optional<std::string_view> xml_attribute(std::string_view tag, std::string_view name) {
  std::string needle;
  needle.reserve(name.size() + 3);
  needle.push_back(' ');
  needle.append(name);
  needle.append("=\"");
  size_t at = tag.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  size_t start = at + needle.size();
  size_t end = tag.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return tag.substr(start, end - start);
}

std::string xml_unescape(std::string_view text) {
  size_t amp = text.find('&');
  if (amp == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (amp != std::string_view::npos) {
    out.append(text.substr(pos, amp - pos));
    size_t semi = text.find(';', amp + 1);
    if (semi == std::string_view::npos) {
      pos = amp;
      break;
    }
    if (auto replacement = entity_text(text.substr(amp + 1, semi - amp - 1)))
      out.append(*replacement);
    else
      out.append(text.substr(amp, semi + 1 - amp));
    pos = semi + 1;
    amp = text.find('&', pos);
  }
  out.append(text.substr(pos));
  return out;
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  append_xml_escaped(out, text);
  return out;
}

void append_xml_escaped(std::string& out, std::string_view text) {
  // Runs of plain characters are copied whole; only the few special ones are looked at one by one.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto u = static_cast<unsigned char>(text[i]);
    if (u >= 0x20 && u != '&' && u != '<' && u != '>' && u != '"') continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (text[i]) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '"':
        out.append("&quot;");
        break;
      case '\t':
      case '\n':
      case '\r':
        out.push_back(text[i]);
        break;
      default:
        break;  // other control characters cannot be written in XML 1.0
    }
  }
  out.append(text.substr(plain));
}


}  // namespace vorn::core
