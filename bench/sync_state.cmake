vorn_bench(sync_state DEPS vorn_people_sync vorn_core)
