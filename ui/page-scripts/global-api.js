// The shell's script API as a global object, when the configuration asks for it.
(wire) => {
  if (window.folvane) return;
  Object.defineProperty(window, 'folvane', {
    value: { invoke: (command, args = {}) => window[wire.pageObject].invoke(command, args) },
    writable: false,
    configurable: false,
  });
};
