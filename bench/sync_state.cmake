vorn_bench(sync_state DEPS vorn_sync vorn_core)
