vorn_bench(http DEPS vorn_app)
