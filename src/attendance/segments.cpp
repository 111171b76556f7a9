/*
 * Measures one day's punches against a shift, with all times as minutes of the work day.
 * keep_punches first sorts and filters the punches, flex_offset then takes one offset for the
 * whole shift from those kept, and evaluate_shift_segments pairs them segment by segment. The
 * order matters, because a punch that was set aside must not move the shift or open a segment.
 * Flags, exclusions and totals gather in one SegmentEvaluation, and punches left unused are known
 * only after the last segment.
 */
#include "attendance/segments.h"

#include <algorithm>

namespace vorn::attendance {

// Each removed span cuts what the previous ones left, so one input span can end as several.
// Cutting 720-780 out of 540-1080 leaves 540-720 and 780-1080. The input order is kept and nothing
// is merged.
std::vector<Span> subtract_spans(std::span<const Span> from, std::span<const Span> remove) {
  std::vector<Span> current(from.begin(), from.end());
  std::vector<Span> next;
  for (const Span& b : remove) {
    next.clear();
    for (const Span& a : current) {
      if (!(a.start < b.end && b.start < a.end)) {
        next.push_back(a);
        continue;
      }
      if (a.start < b.start) next.push_back({a.start, b.start});
      if (b.end < a.end) next.push_back({std::max(a.start, b.end), a.end});
    }
    current.swap(next);
  }
  return current;
}

// Spans that overlap one another count their common minutes twice, so an exact total needs
// disjoint spans. For 540-720 and 780-1080 against 700-800 the result is 20 + 20 = 40.
std::int64_t overlap_minutes(std::span<const Span> spans, const Span& w) {
  std::int64_t total = 0;
  for (const Span& s : spans) total += std::max<std::int64_t>(0, std::min(s.end, w.end) - std::max(s.start, w.start));
  return total;
}

std::vector<Span> merge_spans(std::span<const Span> spans) {
  std::vector<Span> sorted;
  for (const Span& s : spans)
    if (s.end > s.start) sorted.push_back(s);
  std::sort(sorted.begin(), sorted.end(),
            [](const Span& a, const Span& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
  std::vector<Span> out;
  for (const Span& s : sorted) {
    // The larger end is kept because a span may lie inside the one before it: 540-720 followed by
    // 600-660 must still end at 720.
    if (!out.empty() && s.start <= out.back().end) out.back().end = std::max(out.back().end, s.end);
    else out.push_back(s);
  }
  return out;
}

namespace {

std::int64_t total_minutes(std::span<const Span> spans) {
  std::int64_t total = 0;
  for (const Span& s : spans) total += s.end - s.start;
  return total;
}

std::string segment_flag(std::int64_t n, std::string_view rest) { return "第 " + std::to_string(n) + " 段" + std::string(rest); }

bool directed(const DayPunch& p) { return p.direction == "in" || p.direction == "out"; }

// Steps 1 and 2: the punches in time order, each kept or set aside with its reason.
std::vector<const DayPunch*> keep_punches(const Shift& shift, std::span<const DayPunch> punches, const DayMinute& now,
                                          const std::set<std::string>& excluded, SegmentEvaluation& out) {
  std::vector<const DayPunch*> sorted;
  sorted.reserve(punches.size());
  for (const DayPunch& p : punches) sorted.push_back(&p);
  // A stable sort keeps punches of the same minute in their given order, which decides which of
  // them counts as the first.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const DayPunch* a, const DayPunch* b) { return a->minute < b->minute; });
  std::vector<const DayPunch*> kept;
  for (const DayPunch* p : sorted) {
    std::string_view reason;
    // A punch may run up to 5 minutes ahead of the current moment: at 600, one at 605 is kept and
    // one at 606 is set aside. The first reason that applies wins.
    if (now.before(p->minute - 5)) {
      reason = kExcludedAheadOfNow;
    } else if (excluded.contains(p->key)) {
      reason = kExcludedClaimed;
    } else if (!p->is_correction && p->source != "mobile_gps" && !shift.devices.empty() &&
               std::find(shift.devices.begin(), shift.devices.end(), p->device) == shift.devices.end()) {
      // The device list binds controller punches only; corrections and phone punches pass, and an
      // empty list admits every device.
      reason = kExcludedDevice;
    } else if (!kept.empty() && p->minute - kept.back()->minute <= shift.duplicate &&
               p->direction == kept.back()->direction) {
      // The distance is measured from the last punch kept, not the last one seen. With a limit of
      // 3, punches at 540, 542 and 544 in the same direction keep 540 and 544.
      reason = kExcludedDuplicate;
    }
    if (reason.empty()) kept.push_back(p);
    else out.exclusions.push_back({p->key, std::string(reason)});
  }
  return kept;
}

// Step 3: how far the whole shift moves with a late clock-in within the flexible start.
std::int64_t flex_offset(const Shift& shift, const std::vector<const DayPunch*>& kept) {
  if (shift.flex <= 0) return 0;
  const std::int64_t s = shift.segments.front().start;
  for (const DayPunch* p : kept) {
    // The first punch in range that is not an "out" decides alone. With a start of 540 and a flex
    // of 30, a punch at 555 moves the shift by 15, one at 530 by nothing, and one at 571 is out of
    // range and leaves the offset at 0.
    if (p->minute < s - shift.window || p->minute > s + shift.flex || p->direction == "out") continue;
    return p->minute < s ? 0 : std::min(p->minute - s, shift.flex);
  }
  return 0;
}

}  // namespace

SegmentEvaluation evaluate_shift_segments(const Shift& shift, std::span<const DayPunch> punches,
                                          std::span<const Span> leave, const DayMinute& now,
                                          const std::set<std::string>& excluded_keys) {
  SegmentEvaluation out;
  const std::vector<const DayPunch*> kept = keep_punches(shift, punches, now, excluded_keys, out);
  const std::int64_t offset = flex_offset(shift, kept);
  const std::size_t count = shift.segments.size();

  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t n = static_cast<std::int64_t>(i) + 1;
    const Span& planned = shift.segments[i];
    const Span expected{planned.start + offset, planned.end + offset};
    const Span whole[] = {expected};
    // Only the segment moves with the offset; breaks and leave stay where they are. A 540-1080
    // segment moved by 15 with a break at 720-780 leaves 165 + 315 = 480 minutes.
    const std::vector<Span> work = subtract_spans(subtract_spans(whole, shift.breaks), leave);
    out.expected_minutes += total_minutes(work);
    // Leave at an edge moves the time the person is due: with leave from 540 to 600, arriving at
    // 600 is not late.
    const std::int64_t eff_start = work.empty() ? expected.start : work.front().start;
    const std::int64_t eff_end = work.empty() ? expected.end : work.back().end;

    // Neighbouring segments share the midpoint of the gap between them; it belongs to the later one.
    const std::int64_t window_start =
        i == 0 ? expected.start - shift.window : (planned.start + shift.segments[i - 1].end) / 2 + offset;
    const std::int64_t window_end =
        i + 1 == count ? expected.end + shift.window : (planned.end + shift.segments[i + 1].start) / 2 + offset;
    // The window end is exclusive, so neighbouring segments never share a punch. For 480-720 and
    // 780-1020 the boundary is 750, and a punch at 750 goes to the second.
    std::vector<const DayPunch*> candidates;
    for (const DayPunch* p : kept)
      if (p->minute >= window_start && p->minute < window_end) candidates.push_back(p);

    const DayPunch* in = nullptr;
    const DayPunch* out_punch = nullptr;
    bool any_directed = false;
    // The clock-in is the first punch not marked "out", the clock-out the last not marked "in". A
    // punch without direction can be picked for both, which the next step resolves.
    for (const DayPunch* p : candidates) {
      if (!in && p->direction != "out") in = p;
      if (p->direction != "in") out_punch = p;
      any_directed = any_directed || directed(*p);
    }
    if (in && out_punch && in->key == out_punch->key) {
      out_punch = nullptr;
    } else if (in && out_punch && out_punch->minute <= in->minute) {
      out_punch = nullptr;
      if (any_directed) out.flags.push_back(segment_flag(n, "進出順序待核對"));
    }
    // A lone punch without direction goes to the nearer end of the segment, and a tie counts as
    // clock-in. For 540-1080, a punch at 1000 is a clock-out and one at 810 a clock-in.
    if (!any_directed && candidates.size() == 1) {
      const DayPunch* p = candidates.front();
      const std::int64_t to_end = std::abs(p->minute - expected.end);
      const std::int64_t to_start = std::abs(p->minute - expected.start);
      if (to_end < to_start) {
        out_punch = p;
        in = nullptr;
      } else {
        in = p;
        out_punch = nullptr;
      }
    }

    SegmentPair pair;
    pair.shift_name = shift.name;
    pair.segment = n;
    pair.expected = expected;
    if (in) {
      pair.in_key = in->key;
      pair.in_minute = in->minute;
      // Only work minutes count as late, so breaks and leave in between are free. The grace is a
      // threshold, not a deduction: with a grace of 5, being 5 minutes late gives 0 and 6 minutes
      // gives 6.
      const std::int64_t late = overlap_minutes(work, {eff_start, std::max(in->minute, eff_start)});
      pair.late = late > shift.late_grace ? late : 0;
    }
    if (out_punch) {
      pair.out_key = out_punch->key;
      pair.out_minute = out_punch->minute;
      // Before the segment ends a later punch could still become the clock-out, so leaving early
      // is not judged yet.
      if (now.at_or_after(eff_end)) {
        const std::int64_t early = overlap_minutes(work, {std::min(out_punch->minute, eff_end), eff_end});
        pair.early = early > shift.early_grace ? early : 0;
      }
    }
    bool punched_on_leave = false;
    if (in && out_punch) {
      const Span worked[] = {{in->minute, out_punch->minute}};
      const std::vector<Span> parts = subtract_spans(worked, shift.breaks);
      // Time outside the planned segment counts here as well, and leave is not deducted: 530 to
      // 1090 with a 60-minute break gives 500.
      pair.observed = total_minutes(parts);
      for (const Span& part : parts) punched_on_leave = punched_on_leave || overlap_minutes(leave, part) > 0;
    }
    // The order of these branches matters. A segment with no work left is settled first, so it
    // never reports a missing punch, and missing punches are named only once the segment is over.
    if (work.empty()) {
      pair.status = kSegmentOnLeave;
      punched_on_leave = punched_on_leave || !candidates.empty();
    } else if (!in && now.before(eff_start)) {
      pair.status = kSegmentNotStarted;
    } else if (now.before(eff_end)) {
      pair.status = in ? kSegmentAtWork : kSegmentNoClockInYet;
    } else {
      pair.status = in ? (out_punch ? kSegmentDone : kSegmentMissingOut) : (out_punch ? kSegmentMissingIn : kSegmentNoPunch);
    }
    // A segment notes punches during leave once, whichever step found them.
    if (punched_on_leave) out.flags.emplace_back(kFlagPunchOnLeave);
    if (pair.status == kSegmentNoPunch || pair.status == kSegmentMissingIn || pair.status == kSegmentMissingOut)
      out.flags.push_back(segment_flag(n, pair.status));
    if (pair.late > 0) out.flags.push_back(segment_flag(n, "遲到 " + std::to_string(pair.late) + " 分"));
    if (pair.early > 0) out.flags.push_back(segment_flag(n, "早退 " + std::to_string(pair.early) + " 分"));

    if (in) out.used_keys.push_back(in->key);
    if (out_punch) out.used_keys.push_back(out_punch->key);
    out.observed_minutes += pair.observed;
    out.late_minutes += pair.late;
    out.early_minutes += pair.early;
    out.pairs.push_back(std::move(pair));
  }

  // Only kept punches are checked, since the others already have a reason. Of four undirected
  // punches in one segment, the middle two end up here.
  for (const DayPunch* p : kept)
    if (std::find(out.used_keys.begin(), out.used_keys.end(), p->key) == out.used_keys.end())
      out.exclusions.push_back({p->key, std::string(kExcludedUnused)});
  for (const PunchExclusion& e : out.exclusions) {
    // The match is on wording inside kExcludedAheadOfNow, so rewording that constant without these
    // characters would silence the flag. One such punch is enough, and the flag is added once.
    if (e.reason.find("卡機時鐘") != std::string::npos) {
      out.flags.emplace_back(kFlagClock);
      break;
    }
  }
  out.flex_offset = offset;
  return out;
}

}  // namespace vorn::attendance
