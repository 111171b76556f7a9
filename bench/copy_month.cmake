vorn_bench(copy_month DEPS vorn_attendance vorn_core)
