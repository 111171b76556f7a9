vorn_bench(cloud_state DEPS vorn_app vorn_cloud)
