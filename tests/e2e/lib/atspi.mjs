// A session bus of the test's own, on which the first request for the
// accessibility bus starts the AT-SPI bus and its registry (D-Bus activation,
// as in a desktop session), and what a screen reader finds there
// (atspi_tree.py) and hears (atspi_events.py).
import { spawnSync } from 'node:child_process';
import { access } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { run, startProcess, stopProcess, waitUntil } from './processes.mjs';

// Debian's interpreter has the GObject bindings; another python3 first in PATH may not.
const PYTHON = '/usr/bin/python3';
const TREE_SCRIPT = fileURLToPath(new URL('./atspi_tree.py', import.meta.url));
const EVENTS_SCRIPT = fileURLToPath(new URL('./atspi_events.py', import.meta.url));
const BUS_LAUNCHER = '/usr/libexec/at-spi-bus-launcher';
const REGISTRY = '/usr/libexec/at-spi2-registryd';

// Whether `command` runs and ends with status 0 (false also when it is missing).
function runs(command, args) {
  const result = spawnSync(command, args, { stdio: 'ignore', timeout: 60000 });
  return !result.error && result.status === 0;
}

// Why the accessibility tools cannot run here, or null when they can.
export async function missingAccessibilityTools() {
  for (const path of [BUS_LAUNCHER, REGISTRY]) {
    try {
      await access(path);
    } catch {
      return `${path} is missing (Debian package at-spi2-core; scripts/install-deps.sh installs it)`;
    }
  }
  if (!runs('dbus-daemon', ['--version'])) {
    return 'dbus-daemon is missing (Debian package dbus-daemon; scripts/install-deps.sh installs it)';
  }
  if (!runs(PYTHON, ['-c', "import gi; gi.require_version('Atspi', '2.0'); from gi.repository import Atspi"])) {
    return `${PYTHON} cannot load libatspi (Debian packages python3-gi and gir1.2-atspi-2.0; scripts/install-deps.sh installs them)`;
  }
  return null;
}

// Starts a private session bus; resolves to its address and a stop function
// that ends it with everything it started (the AT-SPI bus and registry stay
// in its process group).
export async function startSessionBus() {
  const daemon = startProcess('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1']);
  const address = await waitUntil(() => daemon.output.stdout.split('\n').length > 1 && daemon.output.stdout.split('\n')[0], {
    timeout: 30000,
    message: `dbus-daemon to print its address (${daemon.output.stderr})`,
  });
  return { address, stop: () => stopProcess(daemon) };
}

// The registry's applications and the web processes' page trees, each node
// {role, name, states, children} (page nodes also {path, attributes}, live regions {text}).
export async function accessibleTrees({ address, display }) {
  const output = await run(PYTHON, [TREE_SCRIPT], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, DISPLAY: display },
    timeout: 120000,
  });
  return JSON.parse(output);
}

// A screen reader's ear on the bus (atspi_events.py), registered with the
// registry: start it before the program, which reads who listens as it starts.
// `events()` gives every object event heard so far, {sender, path, event, detail}.
export async function listenToEvents({ address }) {
  const listener = startProcess(PYTHON, [EVENTS_SCRIPT], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address } });
  const lines = () => listener.output.stdout.split('\n').filter(Boolean).map((line) => JSON.parse(line));
  await waitUntil(() => lines().some((line) => line.listening), {
    timeout: 60000,
    message: `the event listener to register (${listener.output.stderr})`,
  });
  return { events: () => lines().filter((line) => line.event), stop: () => stopProcess(listener) };
}

// Every node of `tree`, depth first.
export function* nodesOf(tree) {
  yield tree;
  for (const child of tree.children) yield* nodesOf(child);
}

// The first node of any of `trees` for which `matches` holds.
export function findNode(trees, matches) {
  for (const tree of trees) {
    for (const node of nodesOf(tree)) if (matches(node)) return node;
  }
  return undefined;
}
