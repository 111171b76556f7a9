vorn_bench(webhook_burst DEPS vorn_attendance vorn_core)
