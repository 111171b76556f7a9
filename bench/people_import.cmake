vorn_bench(people_import DEPS vorn_people_io vorn_backup vorn_core)
