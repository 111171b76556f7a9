vorn_bench(access_log DEPS vorn_events vorn_core)
