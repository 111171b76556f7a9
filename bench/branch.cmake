vorn_bench(branch DEPS vorn_branch)
