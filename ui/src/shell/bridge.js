export function invoke(command, args = {}) {
  return window.__folvaneIpc.invoke(command, args);
}

// The program's command names as the host hands them to the page
// (`commands.writeFile`), read when used.
export const commands = new Proxy({}, { get: (_, key) => window.__folvaneIpc.commands[key] });
