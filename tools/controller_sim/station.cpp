#include "controller_sim/station.h"

#include <algorithm>
#include <chrono>

#include "controller_sim/station_parts.h"
#include "platform/clock.h"

namespace vorn::sim {

namespace {

constexpr std::uint8_t kDataReply = 0x03;
constexpr std::uint8_t kAck = 0x04;
constexpr std::uint8_t kNack = 0x05;
constexpr std::uint32_t kPtrMask = 0xFFFFFF;

Bytes ack() { return ack_reply(); }
Bytes nack() { return nack_reply(); }

constexpr std::uint8_t kHTypeByte = 0x51;  // no E-series model: the model detection's E probe passes it by
// What the clock reply carries after the clock: the firmware's version code and identifier.
constexpr std::uint8_t kFirmwareCode = 0x21;
constexpr std::uint8_t kFirmwareId = 0x01;

Bytes default_option_block(std::uint8_t type_byte = 0xC2) {
  Bytes q(64, 0x00);
  q[0] = type_byte;  // controller type: VK-330E class by default
  q[1] = 1;          // main door
  q[2] = 2;          // WG door
  q[25] = 0x01, q[26] = 0xF4;  // main relay 5.00 s
  q[27] = 0x01, q[28] = 0xF4;  // WG relay 5.00 s
  q[29] = 0x0B, q[30] = 0xB8;  // alarm relay 30.00 s
  q[35] = 3, q[36] = 3;        // close delays
  q[45] = 5;                   // wrong entries before lock-out
  return q;
}

// The keypad set-up password has a block of its own (selector 24) but is the same value as bytes 3-6 of the
// option block, so either read shows what the other wrote.
constexpr std::uint8_t kEditPasswordSelector = 24;
Bytes edit_password_bytes(const Station& st) {
  const Bytes& q = st.param_blocks.at(0);
  return Bytes(q.begin() + 3, q.begin() + 7);
}

std::optional<Bytes> answer_e(Station& st, const SimFrame& r, bool apply) {
  const Bytes& d = r.data;
  switch (r.func) {
    case 0x83: {  // user write: count, then 26 bytes per person
      if (d.empty() || d[0] < 1 || d[0] > 9 || d.size() != 1 + 26u * d[0]) return nack();
      for (unsigned i = 0; i < d[0]; ++i) {
        if (be16(d, 1 + 26 * i) >= st.user_capacity) return nack();
      }
      if (apply) {
        for (unsigned i = 0; i < d[0]; ++i) {
          const std::uint8_t* rec = d.data() + 1 + 26 * i;
          std::array<std::uint8_t, 24> stored{};
          std::copy(rec + 2, rec + 26, stored.begin());
          st.users[be16(d, 1 + 26 * i)] = stored;
        }
      }
      return ack();
    }
    case 0x87: {  // user read: start, count (1..10)
      if (d.size() != 3 || d[2] < 1 || d[2] > 10) return nack();
      std::uint32_t start = be16(d, 0);
      if (start + d[2] > st.user_capacity) return nack();
      Bytes body;
      for (unsigned i = 0; i < d[2]; ++i) {
        auto it = st.users.find(static_cast<std::uint16_t>(start + i));
        std::array<std::uint8_t, 24> rec{};
        if (it != st.users.end()) rec = it->second;
        body.insert(body.end(), rec.begin(), rec.end());
      }
      return data_reply(st.number, body);
    }
    case 0x2E: {  // names: 00, start, count, then 16 bytes per name for a write
      if (d.size() < 4 || d[0] != 0 || d[3] < 1 || d[3] > 15) return nack();
      std::uint32_t start = be16(d, 1);
      unsigned count = d[3];
      if (start + count > st.user_capacity) return nack();
      if (d.size() == 4) {
        if (count > 10) return nack();
        Bytes body;
        for (unsigned i = 0; i < count; ++i) {
          auto it = st.names.find(static_cast<std::uint16_t>(start + i));
          std::array<std::uint8_t, 16> name;
          name.fill(0x20);
          if (it != st.names.end()) name = it->second;
          body.insert(body.end(), name.begin(), name.end());
        }
        return short_frame(0, kDataReply, body);  // names carry no station byte
      }
      if (d.size() != 4 + 16u * count) return nack();
      if (apply) {
        for (unsigned i = 0; i < count; ++i) {
          std::array<std::uint8_t, 16> name;
          std::copy_n(d.begin() + 4 + 16 * i, 16, name.begin());
          st.names[static_cast<std::uint16_t>(start + i)] = name;
        }
      }
      return ack();
    }
    case 0x12: {
      if (d.size() == 3) {  // duty record: 0x03, weekday, 0x01
        if (d[0] != 0x03 || d[1] > 6 || d[2] != 0x01) return nack();
        return data_reply(st.number, st.duty[d[1]]);
      }
      if (d.size() != 1) return nack();  // parameter block read: selector
      if (d[0] == kEditPasswordSelector) return data_reply(st.number, edit_password_bytes(st));
      auto it = st.param_blocks.find(d[0]);
      if (it == st.param_blocks.end()) return nack();
      return data_reply(st.number, it->second);
    }
    case 0x20: {  // parameter block write: selector, block
      if (d.size() < 2) return nack();
      if (d[0] == 0 && d.size() < 51) return nack();
      if (d[0] == 0x03) {  // duty record: 0x03, weekday, 0x01, the 40 bytes
        if (d.size() != 43 || d[1] > 6 || d[2] != 0x01) return nack();
        if (apply) std::copy(d.begin() + 3, d.end(), st.duty[d[1]].begin());
        return ack();
      }
      if (d[0] == kEditPasswordSelector) {
        if (d.size() != 5) return nack();
        if (apply) std::copy(d.begin() + 1, d.end(), st.param_blocks[0].begin() + 3);
        return ack();
      }
      if (apply) {
        Bytes block(d.begin() + 1, d.end());
        // The option block's first byte travels as the node number; the controller keeps its own type byte.
        if (d[0] == 0 && st.param_blocks.contains(0) && !st.param_blocks[0].empty()) block[0] = st.param_blocks[0][0];
        st.param_blocks[d[0]] = std::move(block);
      }
      return ack();
    }
    case 0x25: {
      if (d.size() == 3 && d[0] == 0xFF && d[1] == 0xFF && d[2] == 0xFF) {  // queue status
        std::uint32_t count = static_cast<std::uint32_t>(st.events.size()) & kPtrMask;
        Bytes body;
        for (std::uint32_t v : {count, st.in_ptr & kPtrMask, st.out_ptr & kPtrMask}) {
          body.push_back(static_cast<std::uint8_t>(v >> 16));
          body.push_back(static_cast<std::uint8_t>(v >> 8));
          body.push_back(static_cast<std::uint8_t>(v));
        }
        body.resize(15, 0x00);
        return short_frame(0, kDataReply, body);
      }
      if (st.events.empty()) return ack();
      return short_frame(0, st.events.front().func, event_data(st.number, st.events.front()));
    }
    case 0x37: {  // queue advance
      if (apply && !st.events.empty()) {
        st.events.pop_front();
        st.out_ptr = (st.out_ptr + 1) & kPtrMask;
      }
      const std::uint8_t data[1] = {st.number};
      return short_frame(0, kAck, data);
    }
    default: return std::nullopt;
  }
}

std::optional<Bytes> answer_h(Station& st, const SimFrame& r, bool apply) {
  const Bytes& d = r.data;
  switch (r.func) {
    case 0x83: {  // one position: position, card, PIN, mode and flags, zone
      if (d.size() != 10 || be16(d, 0) >= st.user_capacity) return nack();
      if (apply) {
        std::array<std::uint8_t, 8> rec{};
        std::copy(d.begin() + 2, d.end(), rec.begin());
        st.h_users[be16(d, 0)] = rec;
      }
      return ack();
    }
    case 0x87: {
      if (d.size() != 3 || d[2] < 1 || d[2] > 4) return nack();
      std::uint32_t start = be16(d, 0);
      unsigned count = st.h_multi_read ? d[2] : 1;
      if (start + count > st.user_capacity) return nack();
      Bytes body;
      for (unsigned i = 0; i < count; ++i) {
        auto it = st.h_users.find(static_cast<std::uint16_t>(start + i));
        std::array<std::uint8_t, 8> rec{};
        if (it != st.h_users.end()) rec = it->second;
        body.insert(body.end(), rec.begin(), rec.end());
      }
      return data_reply(st.number, body);
    }
    case 0x12: {  // EEPROM read: address, count (1..32); or a parameter block read: selector
      if (d.size() == 1) {
        auto it = st.param_blocks.find(d[0]);
        if (it == st.param_blocks.end()) return nack();
        return data_reply(st.number, it->second);
      }
      if (d.size() != 3 || d[2] < 1 || d[2] > 32) return nack();
      std::uint32_t at = be16(d, 0);
      Bytes body;
      for (unsigned i = 0; i < d[2]; ++i) body.push_back(st.eeprom[(at + i) & 0xFFFF]);
      return data_reply(st.number, body);
    }
    case 0x20: {  // EEPROM write: address, count, bytes
      if (d.size() < 4 || d[2] < 1 || d[2] > 32 || d.size() != 3u + d[2]) return nack();
      if (apply) {
        std::uint32_t at = be16(d, 0);
        for (unsigned i = 0; i < d[2]; ++i) st.eeprom[(at + i) & 0xFFFF] = d[3 + i];
      }
      return ack();
    }
    case 0x25: {
      if (!d.empty()) return nack();  // the H series keeps no queue status
      if (st.events.empty()) return ack();
      return short_frame(0, st.events.front().func, event_data(st.number, st.events.front()));
    }
    case 0x37: {
      if (apply && !st.events.empty()) {
        st.events.pop_front();
        st.out_ptr = (st.out_ptr + 1) & kPtrMask;
      }
      const std::uint8_t data[6] = {0, 0, 0, 0, 0, 0};
      return short_frame(0, kAck, data);
    }
    case 0x2E: return nack();  // the H series keeps no names
    default: return std::nullopt;
  }
}

// Adds whole seconds to clock bytes that hold a real date; others are returned as they are.
ClockBytes advance_clock(const ClockBytes& c, std::int64_t seconds) {
  using namespace std::chrono;
  year_month_day date{year(2000 + c[6]), month(c[5]), day(c[4])};
  if (!date.ok() || c[2] > 23 || c[1] > 59 || c[0] > 59 || seconds <= 0) return c;
  auto t = sys_days(date) + hours(c[2]) + minutes(c[1]) + std::chrono::seconds(c[0] + seconds);
  auto days = floor<std::chrono::days>(t);
  year_month_day ymd(days);
  hh_mm_ss hms(t - days);
  int y = static_cast<int>(ymd.year());
  if (y > 2099) return c;
  return ClockBytes{static_cast<std::uint8_t>(hms.seconds().count()), static_cast<std::uint8_t>(hms.minutes().count()),
                    static_cast<std::uint8_t>(hms.hours().count()),
                    static_cast<std::uint8_t>(weekday(days).c_encoding() + 1),
                    static_cast<std::uint8_t>(static_cast<unsigned>(ymd.day())),
                    static_cast<std::uint8_t>(static_cast<unsigned>(ymd.month())), static_cast<std::uint8_t>(y - 2000)};
}

}  // namespace

Bytes ack_reply() { return short_frame(0, kAck); }
Bytes nack_reply() { return short_frame(0, kNack); }
Bytes data_reply(std::uint8_t station, ByteView body) {
  Bytes data{station};
  data.insert(data.end(), body.begin(), body.end());
  return short_frame(0, kDataReply, data);
}
std::uint16_t be16(ByteView d, std::size_t i) { return static_cast<std::uint16_t>(d[i] << 8 | d[i + 1]); }
std::uint32_t be32(ByteView d, std::size_t i) {
  return static_cast<std::uint32_t>(d[i]) << 24 | static_cast<std::uint32_t>(d[i + 1]) << 16 |
         static_cast<std::uint32_t>(d[i + 2]) << 8 | d[i + 3];
}

Station::Station(std::uint8_t n, Series s) : number(n), series(s) {
  if (s == Series::E) {
    param_blocks[0] = default_option_block();
    param_blocks[1] = Bytes(96, 0xFF);  // auto-open: no period opens any door on any day
    param_blocks[2] = Bytes(80, 0x00);  // bell: no times
    holidays.fill(0xFF);
    param_blocks[4] = Bytes(24, 0xFF);                              // no master cards
    param_blocks[22] = Bytes{0x01, 0xF4, 0x01, 0xF4, 0x0B, 0xB8, 0x00, 0x00};  // relay times
    param_blocks[25] = Bytes{0x00, 0x00, 0x00, 0x00, 0x04};          // access mode, PIN length 4
  } else {
    user_capacity = 1024;
    param_blocks[0] = default_option_block(kHTypeByte);
    param_blocks[4] = Bytes(24, 0xFF);  // no master cards
    param_blocks[22] = Bytes{0x01, 0xF4, 0x01, 0xF4, 0x0B, 0xB8, 0x00, 0x00};  // relay times
    eeprom.assign(65536, 0x00);
    eeprom[18] = 0x01, eeprom[19] = 0xF4;  // door open time 5.00 s
  }
}

void Station::record_event(const SimEvent& e) {
  events.push_back(e);
  in_ptr = (in_ptr + 1) & kPtrMask;
}

void Station::set_reader_mode(std::uint8_t code, std::uint8_t capacity_mode) {
  Bytes& q = param_blocks[0];
  q[42] = static_cast<std::uint8_t>((q[42] & 0xFC) | (code & 3));
  q[48] = capacity_mode;
}

ClockBytes Station::clock_now() const {
  if (!clock_running) return clock;
  return advance_clock(clock, (platform::unix_ms() - clock_set_at_ms) / 1000);
}

bool request_is_write(const Station& st, const SimFrame& f) {
  const Bytes& d = f.data;
  if (f.long_form) {
    // Delete, write block and the sensor switch change the reader; count and read do not.
    return !d.empty() && (d[0] == 0x22 || d[0] == 0x24 || d[0] == 0x25 || d[0] == 0x32 || d[0] == 0x34);
  }
  switch (f.func) {
    case 0x83: case 0x20: case 0x23: case 0x37: return true;
    case 0x2E: return st.series == Series::E && d.size() > 4;
    case 0x21: return !d.empty() && d[0] != 0x00;             // every door command but the status read
    case 0x2A: case 0x2C: return !(d.size() == 3 && d[2] == 0x52);  // all but the 'R' reads
    default: return false;
  }
}

Bytes event_data(std::uint8_t station, const SimEvent& e) {
  return Bytes{station,
               e.second,
               e.minute,
               e.hour,
               e.weekday,
               e.day,
               e.month,
               e.year,
               e.port,
               static_cast<std::uint8_t>(e.user_no >> 8),
               static_cast<std::uint8_t>(e.user_no),
               0x00,
               e.detail,
               0x00,
               0x00,
               static_cast<std::uint8_t>(e.card >> 24),
               static_cast<std::uint8_t>(e.card >> 16),
               0x00,
               0x00,
               static_cast<std::uint8_t>(e.card >> 8),
               static_cast<std::uint8_t>(e.card)};
}

std::optional<Bytes> answer_request(Station& st, const SimFrame& r, bool apply) {
  if (r.long_form) return answer_long(st, r, apply);
  if (auto door = answer_door(st, r, apply)) return door;
  if (auto table = answer_time_tables(st, r, apply)) return table;
  switch (r.func) {
    case 0x18: return ack();  // poll
    case 0x24: {  // the clock, then the firmware's code, two bytes, its identifier and the type byte
      ClockBytes c = st.clock_now();
      Bytes body(c.begin(), c.end());
      const auto q = st.param_blocks.find(0);
      body.insert(body.end(), {kFirmwareCode, 0x00, 0x00, kFirmwareId,
                               q != st.param_blocks.end() && !q->second.empty() ? q->second[0] : std::uint8_t{0}});
      return data_reply(st.number, body);
    }
    case 0x23: {
      if (r.data.size() != 7) return nack();
      if (apply) {
        std::copy(r.data.begin(), r.data.end(), st.clock.begin());
        st.clock_set_at_ms = platform::unix_ms();
      }
      return ack();
    }
    default: break;
  }
  auto reply = st.series == Series::E ? answer_e(st, r, apply) : answer_h(st, r, apply);
  return reply ? reply : nack();
}

}  // namespace vorn::sim
