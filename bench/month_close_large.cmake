vorn_bench(month_close_large DEPS vorn_app vorn_core)
