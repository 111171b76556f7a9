vorn_bench(open_database DEPS vorn_core)
