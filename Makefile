# Folvane: `make run` installs, builds and starts the editor; `make test`
# installs, builds and runs every test headless.

BUILD_DIR := build
# The Node.js that scripts/install-node.sh brought, when the system's is too old.
export PATH := $(CURDIR)/.tools/node/node_modules/.bin:$(PATH)
UI_STAMP := ui/node_modules/.package-lock.json

.PHONY: deps ui build run package packages dev test test-unit test-ui test-e2e test-package test-tooling bench clean

deps:
	scripts/install-deps.sh

$(UI_STAMP): ui/package.json ui/package-lock.json
	npm ci --prefix ui --no-audit --no-fund

ui: $(UI_STAMP)
	npm run build --prefix ui

build: ui
	cmake -S host -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j2

run: deps build
	$(BUILD_DIR)/folvane

# Vite's development server and a development build of the host that shows
# the interface from it (build-dev/folvane); editing ui/src reloads the page.
dev: deps ui
	scripts/dev.sh

# build/packages/: a .deb and an .rpm of the release program.
package: deps build packages

packages:
	cd $(BUILD_DIR) && cpack

# Every stage runs whatever the others gave; each prints its result and time as
# it ends, and the run fails at the end when any stage failed.
TEST_STAGES := unit ui e2e package tooling

test: deps build
	@results=; failed=; \
	for stage in $(TEST_STAGES); do \
	  start=$$(date +%s); \
	  if $(MAKE) --no-print-directory test-$$stage; then result=passed; else result=FAILED; failed="$$failed $$stage"; fi; \
	  line="test-$$stage: $$result in $$(($$(date +%s) - start)) s"; \
	  echo "== $$line"; results="$$results$$line\n"; \
	done; \
	printf '\n== Test stages\n'"$$results"; \
	if [ -n "$$failed" ]; then echo "== Failed stages:$$failed"; exit 1; fi; \
	echo '== Every stage passed'

test-unit:
	ctest --test-dir $(BUILD_DIR) --output-on-failure

test-ui:
	npm test --prefix ui

test-e2e:
	tests/e2e/run.sh

test-package: packages
	node --test --test-reporter=spec tests/packaging/*.test.mjs

# scripts/install-node.sh with a system Node.js too old and one that fits.
test-tooling:
	node --test --test-reporter=spec tests/tooling/*.test.mjs

# The benchmarks' own anchors (Chromium, evince, MuPDF) come only with this target.
bench: deps build
	scripts/install-bench-deps.sh
	bench/run.sh

clean:
	rm -rf $(BUILD_DIR) build-dev dist dist-third-party
