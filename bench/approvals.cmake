vorn_bench(approvals DEPS vorn_attendance vorn_core)
