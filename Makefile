# Front door: every target installs what is missing first.
.PHONY: run test bench fuzz install deb
PREFIX ?= /usr/local
run:
	scripts/run
test:
	scripts/test
bench:
	scripts/bench
fuzz:
	scripts/fuzz
install:
	DESTDIR="$(DESTDIR)" scripts/install "$(PREFIX)"
deb:
	scripts/install --deb
