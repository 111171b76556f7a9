#pragma once
// A fresh database for the people tests, and the user numbers of a JSON list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/db_fixture.h"

namespace vorn::people::test_util {

// The user_no of every element of a JSON array member.
inline std::vector<std::uint32_t> user_nos(const nlohmann::json& rows) {
  std::vector<std::uint32_t> out;
  for (const auto& r : rows) out.push_back(r["user_no"].get<std::uint32_t>());
  return out;
}

}  // namespace vorn::people::test_util
