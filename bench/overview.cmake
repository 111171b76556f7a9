vorn_bench(overview DEPS vorn_dashboard_todos vorn_app vorn_core)
