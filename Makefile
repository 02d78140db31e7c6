# Front door: every target installs what is missing first.
.PHONY: run test bench fuzz
run:
	scripts/run
test:
	scripts/test
bench:
	scripts/bench
fuzz:
	scripts/fuzz
