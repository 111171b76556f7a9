vorn_bench(workbench DEPS vorn_attendance vorn_core)
