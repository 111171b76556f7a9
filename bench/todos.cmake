vorn_bench(todos DEPS vorn_dashboard vorn_core)
