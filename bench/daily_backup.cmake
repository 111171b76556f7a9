vorn_bench(daily_backup DEPS vorn_backup vorn_core)
