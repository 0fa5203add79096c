import { useEffect, useState } from "react";
import { currentTransport, emit, invoke, listen } from "./client/bridge";

type Check = { state: "wait" | "ok" | "fail"; text: string };
const waiting: Check = { state: "wait", text: "…" };

interface ScanProgress {
  documentId: string;
  page: number;
  totalPages: number;
}

// The root component: for now a check that the page reaches the core.
export default function App() {
  const [roundTrip, setRoundTrip] = useState<Check>(waiting);
  const [event, setEvent] = useState<Check>(waiting);
  const [progress, setProgress] = useState<string>("none yet");
  const kind = currentTransport().kind;

  useEffect(() => {
    let alive = true;
    const offs: (() => void)[] = [];
    invoke<unknown[]>("get_history", { offset: 0, limit: 50 })
      .then((docs) => alive && setRoundTrip({ state: "ok", text: `${docs.length} documents` }))
      .catch((err) => alive && setRoundTrip({ state: "fail", text: String(err) }));

    listen<ScanProgress>("scan-progress", (e) =>
      setProgress(`scan-progress page ${e.payload.page + 1} of ${e.payload.totalPages}`),
    ).then((off) => offs.push(off));

    if (kind === "window") {
      const nonce = Math.random().toString(36).slice(2);
      listen<{ nonce: string }>("bridge-check", (e) => {
        if (e.payload.nonce === nonce) setEvent({ state: "ok", text: "received" });
      })
        .then((off) => {
          offs.push(off);
          return emit("bridge-check", { nonce });
        })
        .catch((err) => alive && setEvent({ state: "fail", text: String(err) }));
    } else {
      setEvent({ state: "ok", text: "event stream open" });
    }
    return () => {
      alive = false;
      offs.forEach((off) => off());
    };
  }, [kind]);

  useEffect(() => {
    if (roundTrip.state !== "wait" && event.state !== "wait")
      console.log(`[Tarnel] bridge check: command ${roundTrip.state} (${roundTrip.text}), event ${event.state}`);
  }, [roundTrip, event]);

  const row = (label: string, c: Check) => (
    <li className="check">
      <span>{label}</span>
      <span className={`check-${c.state}`} data-state={c.state}>
        {c.text}
      </span>
    </li>
  );

  return (
    <div className="shell">
      <nav className="shell-rail bg-sidebar" />
      <main className="shell-main">
        <section className="card" id="bridge-check">
          <h1>Tarnel</h1>
          <ul className="checks">
            <li className="check">
              <span>Host</span>
              <span>{kind}</span>
            </li>
            {row("Command", roundTrip)}
            {row("Event", event)}
            <li className="check">
              <span>Scan progress</span>
              <span id="scan-progress">{progress}</span>
            </li>
          </ul>
        </section>
      </main>
    </div>
  );
}
