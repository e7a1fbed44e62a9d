// Named events between subsystems that must not import each other: the one who
// tells does not know who listens. Listeners run at once, in the order added.
const listeners = new Map();

export function on(name, listener) {
  if (!listeners.has(name)) listeners.set(name, []);
  listeners.get(name).push(listener);
}

export function off(name, listener) {
  const named = listeners.get(name) ?? [];
  const index = named.indexOf(listener);
  if (index >= 0) named.splice(index, 1);
}

// Tells every listener of `name`; hands back what each returned, so that a
// caller can wait for listeners that answer with a promise.
export function dispatch(name, detail) {
  return [...(listeners.get(name) ?? [])].map((listener) => listener(detail));
}
