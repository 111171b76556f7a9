#pragma once
// The one configurable user-card layout of the people files: a fixed table of 23 columns known by the letters
// A to W, of which up to 18 stand in 18 slots from left to right, with header overrides, the separator and
// encoding of text files and a default range of user positions. The default is the legacy program's own
// layout. It lives as compact JSON in app_settings under "people_io_format_v1"; every reader loads it afresh
// and falls back to the default when the stored text is missing or unusable.
//   GET  /api/people/format        the layout, its default, the column table in the scenario's labels
//   POST /api/people/format/save   body: the layout as JSON; 200 {"ok":...,"msg":"..."}
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "web/router.h"

namespace vorn::people_io {

inline constexpr std::size_t kFormatSlots = 18;
inline constexpr std::string_view kPeopleFormatKey = "people_io_format_v1";

struct UserCardColumn {
  char code;
  std::string_view label;         // the company scenario
  std::string_view second_label;  // community and lodging
  std::string_view default_header;
  std::size_t width;              // data cells of text files; base of the xlsx width
  std::size_t header_width;       // header cells of text files
};

// The 23 columns in the order of the format screen.
std::span<const UserCardColumn> user_card_columns();
const UserCardColumn* column_by_code(char code);

struct Format {
  std::vector<std::string> order;              // the slots; "" = unused, else one code letter
  std::map<std::string, std::string> headers;  // code -> header override
  std::string separator;                       // tab, comma, semicolon, space
  std::uint32_t from = 1, to = 65535;
  std::string encoding;                        // utf8, big5
};

Format default_people_format();
Result<void> validate_people_format(const Format& format);
// The stored layout when it reads and validates, else the default; never fails.
Format load_people_format(core::Db& db);
// Validates, drops blank headers and those repeating the default, trims the rest and stores the layout.
Result<void> handle_people_format_save(core::Db& db, Format format);

// The strict reader of the JSON form, one object of the six members: every member required, none twice, others
// skipped. None for any other text, an array of the six values included.
std::optional<Format> read_people_io_format(std::string_view json);
// The compact JSON form, members in declaration order, headers by key.
std::string people_format_json(const Format& format);

// The header override when it is not blank, else the column's default; empty for an unknown code.
std::string effective_header(const Format& format, char code);
char separator_char(std::string_view separator);
// Slot codes: the first letter of every used slot (M included); data codes: the same without M.
std::vector<char> format_slot_codes(const Format& format);
std::vector<char> format_codes(const Format& format);

Result<std::optional<web::HttpReply>> handle_people_format(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_people_format_save_route(web::RouteCall& call);

}  // namespace vorn::people_io
