vorn_bench(roster_import DEPS vorn_attendance vorn_core)
