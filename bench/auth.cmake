vorn_bench(auth DEPS vorn_app vorn_auth)
