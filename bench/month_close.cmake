vorn_bench(month_close DEPS vorn_attendance vorn_events vorn_core)
