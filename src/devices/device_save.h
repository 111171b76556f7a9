#pragma once
// Adding a controller to the registry or editing one (name, model, area, power-saver flag, address and node).
// Only the database changes; nothing is sent to the controller. Every table names a controller by its device key,
// so an edit that changes the key or the model is refused while work for the controller is open, carries the
// live configuration to the new key and leaves the history under the old one; a new controller may not take an
// endpoint that still has history.
#include <optional>
#include <string>

#include "core/db.h"

namespace vorn::devices {

// The fields of POST /api/device/save as sent (absent fields empty).
struct DeviceSaveForm {
  std::string branch, host, port, node;
  std::string original;  // the key of the controller being edited; empty adds one
  std::string name, model, area;
  std::optional<std::string> power_saver;  // none when the field is absent
};

struct DeviceSaved {
  std::string key;  // the device key now in force
  std::string msg;
  bool warn = false;  // msg ends with the H-series capacity warning
};

// Checks, guards and writes in one IMMEDIATE transaction; the refusal text or the database error otherwise, with
// nothing changed.
Result<DeviceSaved> save_device(core::Db& db, const DeviceSaveForm& form);

// {"key":...,"msg":...,"ok":true,"warn":...}: the members in name order.
std::string device_saved_json(const DeviceSaved& saved);

}  // namespace vorn::devices
