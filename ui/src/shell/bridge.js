export function invoke(command, args = {}) {
  return window.__folvaneIpc.invoke(command, args);
}
