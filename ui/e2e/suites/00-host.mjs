// The loopback host itself: the page, the command and event bridge, the
// served worker, and nothing requested outside the host.
export default async function hostSuite({ startHost, newPage, makePdf, check, assert, out }) {
  const host = await startHost();
  const page = await newPage(host);
  const ready = new Promise((resolve) =>
    page.on("console", (msg) => msg.text().startsWith("[Tarnel] upload screen ready") && resolve(msg.text())),
  );

  await check("page loads from the host's root with the token and shows the interface", async () => {
    await page.goto(host.url("/"));
    await page.waitForSelector('[data-testid="app-shell"] [data-testid="upload-view"]');
    assert((await page.title()) === "Tarnel", "title");
    // Written once the upload screen's drop subscription is in place.
    const line = await Promise.race([ready, new Promise((r) => setTimeout(() => r(null), 10000))]);
    assert(line, "no ready line from the upload screen");
  });

  await check("a command and a scan's progress event round trip through the host", async () => {
    const up = await host.call("upload_document_bytes", { filename: "note.pdf", data: Buffer.from(makePdf(["Note"])).toString("base64") });
    assert(up.ok, `upload failed: ${JSON.stringify(up)}`);
    const scan = await host.call("scan_document_text", { id: up.value, pages: ["Write to jane.doe@example.org", "Nothing here"] });
    assert(scan.ok && scan.value === 1, `scan: ${JSON.stringify(scan)}`);
  });

  await check("the PDF worker is served as a script", async () => {
    const type = await page.evaluate(async () => (await fetch("/pdf.worker.min.mjs")).headers.get("content-type"));
    assert(type === "text/javascript", `content type ${type}`);
  });

  await check("no script errors and no requests outside the host", async () => {
    assert(page.problems.length === 0, page.problems.join("; "));
    assert(page.foreign.length === 0, page.foreign.join(", "));
  });
  await page.screenshot({ path: `${out}/host.png` });
}
