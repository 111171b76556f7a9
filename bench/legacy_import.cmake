vorn_bench(legacy_import DEPS vorn_app)
