// Exercises the window backend from inside the page and reports to the
// test program through the bridge.
const post = (cmd, args = {}) =>
  window.webkit.messageHandlers.tarnel.postMessage(JSON.stringify({ cmd, args })).then((r) => JSON.parse(r));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const results = {};
const order = [];
let dropped;
const drop = new Promise((resolve) => (dropped = resolve));
const dragSeen = [];
window.__tarnelBridge = {
  dispatch: (name, payload) => {
    if (name === "progress") order.push(payload.i);
    if (name.startsWith("drag-") && dragSeen.at(-1) !== name) dragSeen.push(name);
    if (name === "drag-drop") dropped(payload.paths);
  },
};

try {
  results.storedRuns = Number(localStorage.getItem("runs") ?? 0);
  localStorage.setItem("runs", String(results.storedRuns + 1));
  await post("plugin:event|listen", { event: "progress", handler: 1 });
  const answer = await post("burst", { count: 300 });
  order.push("answer");
  results.answer = answer.value;
  results.order = order.length === 301 && order.slice(0, 300).every((v, i) => v === i) && order[300] === "answer";

  results.acl = (await post("plugin:window|set_title", { value: "x" })).error;
  results.unknown = (await post("no_such_command")).error;
  results.version = (await post("plugin:app|version")).value;
  results.fsRead = (await post("plugin:fs|read_file", { path: "/etc/passwd" })).error;
  results.openerFile = (await post("plugin:opener|open_url", { url: "file:///etc/passwd" })).error;

  results.message = (await post("plugin:dialog|message", { message: "Hello from the page" })).value;
  results.confirm = (await post("plugin:dialog|confirm", { message: "Proceed?" })).value;
  results.dialogOpen = (
    await post("plugin:dialog|open", {
      options: { multiple: false, filters: [{ name: "Documents", extensions: ["pdf", "docx"] }] },
    })
  ).value;

  // Parts sent ahead of a call: a ticket for an admitted application
  // command, parts as typed arrays, the call that takes them once.
  const stage = (msg) =>
    window.webkit.messageHandlers.tarnel.postMessage(JSON.stringify(msg)).then((r) => JSON.parse(r));
  results.stageAcl = (await stage({ stage: "open", cmd: "plugin:window|set_title" })).error;
  results.stagePlugin = (await stage({ stage: "open", cmd: "plugin:app|version" })).error;
  const ticket = (await stage({ stage: "open", cmd: "sum_parts" })).value;
  const part = async (t, i, bytes) => (await fetch(`/.stage/${t}/${i}`, { method: "POST", body: new Uint8Array(bytes) })).json();
  results.partsKept = [(await part(ticket, 2, [7, 8])).ok, (await part(ticket, 0, [1, 2, 3])).ok];
  results.partUnknown = (await part("no-such-ticket", 0, [1])).error;
  results.partsTaken = (await stage({ cmd: "sum_parts", args: {}, staged: ticket })).value;
  results.partsAgain = (await stage({ cmd: "sum_parts", args: {}, staged: ticket })).error;
  const other = (await stage({ stage: "open", cmd: "sum_parts" })).value;
  results.partsToPlugin = (await stage({ cmd: "plugin:app|version", args: {}, staged: other })).error;
  const dropped = (await stage({ stage: "open", cmd: "sum_parts" })).value;
  await stage({ stage: "drop", ticket: dropped });
  results.partDropped = (await part(dropped, 0, [1])).ok;

  const page = await fetch("/history");
  results.historyType = page.headers.get("content-type");
  results.cspHeader = page.headers.get("content-security-policy") ? "present" : "missing";
  results.svgType = (await fetch("/missing.svg")).headers.get("content-type");
  results.workerType = (await fetch("/worker.js")).headers.get("content-type");

  try {
    await fetch("http://127.0.0.1:9/");
    results.remoteFetch = "allowed";
  } catch {
    results.remoteFetch = "blocked";
  }

  const inline = document.createElement("script");
  inline.textContent = "window.__inlineRan = true;";
  document.head.appendChild(inline);
  await sleep(50);
  results.inlineScript = window.__inlineRan === true ? "ran" : "blocked";

  results.windowOpen = window.open("http://127.0.0.1:8081/") === null ? "refused" : "opened";

  results.worker = await new Promise((resolve) => {
    const w = new Worker("/worker.js", { type: "module" });
    w.onmessage = (e) => resolve(e.data);
    w.onerror = (e) => resolve("worker error: " + e.message);
    setTimeout(() => resolve("worker timeout"), 3000);
  });

  for (const [i, name] of ["drag-enter", "drag-over", "drag-drop", "drag-leave"].entries())
    await post("plugin:event|listen", { event: name, handler: 10 + i });
  const beforeDrop = location.href;
  await post("start_drag");
  results.dropPaths = await Promise.race([drop, sleep(10000).then(() => "no drop")]);
  await sleep(200);
  results.dragEvents = dragSeen.filter((n) => n !== "drag-over").join(" ");
  results.dropNavigated = location.href !== beforeDrop;

  const before = location.href;
  const a = document.createElement("a");
  a.href = "http://127.0.0.1:8081/elsewhere";
  document.body.appendChild(a);
  a.click();
  await sleep(300);
  results.navigation = location.href === before ? "refused" : "followed";
} catch (err) {
  results.error = String(err);
}
await post("report", results);
