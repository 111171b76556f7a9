#pragma once
// The schema batches: the SQL texts that open_database runs, numbered in the order it runs them. Each is a text
// of several statements for one multi-statement call. Every CREATE here is IF NOT EXISTS, so on an existing file
// a batch only adds what is missing and never touches rows, columns or constraints; the rebuild texts are the
// only ones that create a table unconditionally, and they run only when their condition holds.
//
// Batch 5 is the BEGIN IMMEDIATE of the main migration transaction and has no text here. Batches 8, 26, 29 and 37
// are data or shape steps that the migrations run as one text each; the rebuilds are batches 12, 13, 34, 36, 39.
#include <string_view>

namespace vorn::core::schema {

// Connection settings and the core tables: pending_user_deletes, users, employment_history,
// legacy_user_profiles, controllers, access_events, door_commands, punches.
extern const std::string_view kBatch01;
// Access groups, the legacy group map, door masks, user access, time zones and holidays.
extern const std::string_view kBatch02;
// The time-zone editor tables.
extern const std::string_view kBatch03;
// Restore points and scheduled backup runs.
extern const std::string_view kBatch04;
// The event de-duplication index (replacing the old one), the per-device event index, event_punch_links.
extern const std::string_view kBatch06;
// The controller registry and controller state tables.
extern const std::string_view kBatch07;
// Fills empty controller-name snapshots of access events and door commands.
extern const std::string_view kBatch08;
// Accounts, sessions, challenges, audit, support access, groups, memberships, preferences and the trigger.
extern const std::string_view kBatch09;
// The settings table and the clock sync runs.
extern const std::string_view kBatch10;
// The legacy tables of the old permission model, for as long as a conversion still reads them.
extern const std::string_view kBatch11;
// Event receipts, link health, link log, poll statistics, transport detail, collection notices.
extern const std::string_view kBatch14;
// To-do snoozes and dismissals.
extern const std::string_view kBatch15;
// Queue sessions and queue advances.
extern const std::string_view kBatch16;
// Queue holds.
extern const std::string_view kBatch17;
// Apply jobs, items, run outcomes and proven configuration.
extern const std::string_view kBatch18;
// Fingerprint vault, fingerprint jobs and their items.
extern const std::string_view kBatch19;
// Update runs.
extern const std::string_view kBatch20;
// Parameter snapshots.
extern const std::string_view kBatch21;
// Person identity, its active-slot index and one active identity for every person without one.
extern const std::string_view kBatch22;
// The notification outbox.
extern const std::string_view kBatch23;
// Branch hosts.
extern const std::string_view kBatch24;
// HR departments, positions, assignments and assignment history.
extern const std::string_view kBatch25;
// hr_departments.sort_order, run when the listing lacks it.
extern const std::string_view kBatch26;
// Person photos.
extern const std::string_view kBatch27;
// Approval people, overrides and department approvers.
extern const std::string_view kBatch28;
// Drops the legacy permission tables and the retired external_touch table.
extern const std::string_view kBatch29;
// Attendance: shifts, rosters, calendars, requests, leave days and balances, month closes.
extern const std::string_view kBatch30;
// The scheduling workbench, the punch source index and the workbench revision seed.
extern const std::string_view kBatch31;
// Request approval decisions.
extern const std::string_view kBatch32;
// Official payroll rate tables.
extern const std::string_view kBatch33;
// Pay profiles, pay items and payroll runs.
extern const std::string_view kBatch35;
// One leave-day row for every calendar day of every leave request.
extern const std::string_view kBatch37;
// Lift cars, floors and proven lift floors.
extern const std::string_view kBatch38;
// The indexes of the access log: its numbering order (time recorded, then id) for both of its sources, and the
// event time for its date filters, so that a page of a large log is read without sorting the whole log.
extern const std::string_view kAccessLogIndexes;
// The lookups that would otherwise scan tables that grow with every event: a controller's latest receipt, a
// queue session's advances by position and by state, and the people holding a card.
extern const std::string_view kLookupIndexes;
// What keeps the checks of a current file flat as people, logins, door commands and payroll grow: partial indexes
// holding only the rows a repair could change, and triggers that note, for any program that writes the file, a
// person left without an active identity (the one repair that compares two tables).
extern const std::string_view kOpenCheckIndexes;
extern const std::string_view kPersonIdentityWatch;

// Rebuilds. kBatch12 and kBatch13 widen the permission CHECK of auth_group_permissions; kBatch36 rebuilds
// attendance_leave_requests (keeping stage); kBatch39 rebuilds lift_cars. Rebuild 3 (batch 34) copies by
// column name, so its copy is assembled from the parts below.
extern const std::string_view kBatch12;
extern const std::string_view kBatch13;
extern const std::string_view kBatch36;
extern const std::string_view kBatch39;
extern const std::string_view kBatch34Create;  // drops the index and creates payroll_source_versions_v2
extern const std::string_view kBatch34Finish;  // drops the old table, renames, creates the index again

}  // namespace vorn::core::schema
