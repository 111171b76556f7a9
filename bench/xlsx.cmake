vorn_bench(xlsx DEPS vorn_core)
