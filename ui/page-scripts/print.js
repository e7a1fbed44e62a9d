// Printing goes through the shell's web-view group, whose print command the
// access rules do not grant: printing from a page is refused.
(wire) => {
  window.print = () => window[wire.pageObject].invoke('plugin:webview|print', {});
};
