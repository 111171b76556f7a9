vorn_bench(retired_zones DEPS vorn_access vorn_core)
