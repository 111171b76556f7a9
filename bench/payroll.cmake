vorn_bench(payroll DEPS vorn_payroll vorn_attendance vorn_core)
