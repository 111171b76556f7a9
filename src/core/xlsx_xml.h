#pragma once
// The XML text helpers of the xlsx reader and writer. The reader is a text scan, not an XML parser: these
// helpers find spellings, they do not validate structure, so a malformed part still reads as far as it can.
#include <optional>
#include <string>
#include <string_view>

#include "core/big5.h"

namespace vorn::core {

// The text with the namespace prefix removed from every element name: <x:row> becomes <row>, </x:c> becomes
// </c>. Processing instructions (<?...>) and declarations (<!...>), attribute names and text are kept.
std::string strip_xml_prefixes(std::string_view xml);
// The same, rewriting the text where it lies: for a part that is no longer needed as it was (a 60 MiB sheet is
// then not held twice).
void strip_xml_prefixes_in_place(std::string& xml);

// The raw value of an attribute of a start tag, found as a blank, the name, '=' and a double quote, up to the
// next double quote; not unescaped. None when the spelling does not occur or the value is not closed.
std::optional<std::string_view> xml_attribute(std::string_view tag, std::string_view name);

// The text with the five named entities and numeric character references (&#x41; &#65;) replaced. Unknown
// names, numbers that do not parse and numbers that are no Unicode scalar value stay as written, "&" to ";".
std::string xml_unescape(std::string_view text);

// The text for XML content and attribute values: & < > and the double quote escaped; tab, line feed and
// carriage return kept; every other control character below 0x20 dropped; everything else copied.
std::string xml_escape(std::string_view text);
// The same, appended to out.
void append_xml_escaped(std::string& out, std::string_view text);

}  // namespace vorn::core
