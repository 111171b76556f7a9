vorn_bench(people_files DEPS vorn_app vorn_people_io vorn_core)
