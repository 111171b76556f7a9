vorn_bench(lan_tls DEPS vorn_app)
