vorn_bench(lifts DEPS vorn_app vorn_controller_sim_lib)
