vorn_bench(payroll_setup DEPS vorn_payroll vorn_core)
