vorn_bench(closed_month_reads DEPS vorn_app vorn_core)
