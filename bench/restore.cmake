vorn_bench(restore DEPS vorn_backup vorn_core)
