// One console line once the upload screen is up and its drop subscription
// reached the host: names the fonts the page has loaded. The window test
// waits for it.
export function reportReady(doc: Document = document) {
  const fonts = doc.fonts;
  const write = () => {
    const loaded = fonts
      ? [...new Set([...fonts].filter((f) => f.status === "loaded").map((f) => `${f.family.replace(/["']/g, "")} ${f.weight}`))]
      : [];
    console.info(`[Tarnel] upload screen ready; fonts loaded: ${loaded.join(", ") || "none"}`);
  };
  if (fonts?.ready) void fonts.ready.then(write, write);
  else write();
}
