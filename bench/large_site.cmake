vorn_bench(large_site DEPS vorn_app vorn_core)
