vorn_bench(event_store DEPS vorn_events vorn_core)
