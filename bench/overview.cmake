vorn_bench(overview DEPS vorn_dashboard vorn_app vorn_core)
