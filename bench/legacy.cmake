vorn_bench(legacy DEPS vorn_app)
