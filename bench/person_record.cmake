vorn_bench(person_record DEPS vorn_people)
