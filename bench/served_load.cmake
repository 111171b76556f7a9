vorn_bench(served_load DEPS vorn_app vorn_core)
