vorn_bench(day_board DEPS vorn_attendance vorn_events vorn_core)
