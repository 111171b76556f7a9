#pragma once
// The registry of configured controllers: one configured_devices row per controller the site works with, named
// everywhere by its device key. Rows are added, edited, retired and deleted by the device administration;
// here are the list the browser shows, the one-time seeding from the start-up command line, the model family of
// one controller and the look-up of a controller by key in an (address, node) list.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/db.h"

namespace vorn::controller {

struct ConfiguredDevice {
  std::string device_key;
  std::string address;
  std::uint8_t node = 0;
  std::string name;
  std::optional<std::string> retired_at;  // UTC time text once retired
  std::string model = "E";                // "H" or "E"
  std::string area;
  std::string door_name;
  std::string direction = "single";  // "single", "in" or "out"
  bool apply_target = true;
  bool power_saver = false;  // only ever true on an H-series row
};

using AddressNode = std::pair<std::string, std::uint8_t>;

// {"ok":true,"devices":[...]} without blanks, retired rows included, ordered by area, name and key; every text
// escaped with json_escape. The first unreadable row ends it with the database error.
Result<std::string> handle_devices(core::Db& db);

// Fills the registry from the start-up's address@node pairs the first time it runs on a database (it leaves the
// marker row of device_config_meta); later calls change nothing. A node of 0 or 255 anywhere undoes the whole
// call with "啟動參數站號須為 1~254". Addresses are stored as given.
Result<void> seed_configured_devices(core::Db& db, std::span<const AddressNode> devices);

// The row's model, "E" when there is no such row or it cannot be read. Never fails.
std::string device_model(core::Db& db, std::string_view device_key);
// Whether that model is "H" (a missing row or a failed read counts as not H). The path form opens its own
// connection: one that cannot be opened counts as not H too.
bool is_h_series_device(core::Db& db, std::string_view device_key);
bool is_h_series_device(const std::string& db_path, std::string_view address, std::uint8_t node);

// A copy of the first pair whose device key equals key byte for byte, none otherwise.
std::optional<AddressNode> find_device_by_key(std::span<const AddressNode> devices, std::string_view key);

}  // namespace vorn::controller
