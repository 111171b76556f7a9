vorn_bench(backup_point DEPS vorn_backup vorn_core)
