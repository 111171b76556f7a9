vorn_bench(todos DEPS vorn_dashboard_todos vorn_core)
