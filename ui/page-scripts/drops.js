// Files and addresses dragged onto the window open nothing: the page refuses
// them before the engine would insert a link to the file into the text being
// edited or show the file in place of the editor. Here a file dragged from
// the desktop comes as an address list, not as "Files". Plain text still
// drops into a text box as usual.
() => {
  const REFUSED = ['Files', 'text/uri-list'];
  const carriesFiles = (event) =>
    Array.from(event.dataTransfer?.types ?? []).some((type) => REFUSED.includes(type));
  const refuse = (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'none';
  };
  for (const type of ['dragenter', 'dragover', 'drop']) {
    window.addEventListener(type, refuse, { capture: true });
  }
};
