vorn_bench(copy_range DEPS vorn_app)
