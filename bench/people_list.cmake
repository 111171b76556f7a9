vorn_bench(people_list DEPS vorn_people)
