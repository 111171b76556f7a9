vorn_bench(hr DEPS vorn_people)
