vorn_bench(timezone_editor DEPS vorn_access vorn_core)
