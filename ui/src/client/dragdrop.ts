// Drag-and-drop of files onto the window. The desktop window reports drops
// itself, with the dropped paths; on the loopback host the page takes them
// from the browser, with the dropped files by content.
import { currentTransport, listen, type UnlistenFn } from "./bridge";

export interface DragDropEvent {
  type: "enter" | "over" | "drop" | "leave";
  paths: string[];
  position: { x: number; y: number };
  // Loopback host only: the dropped files, in order (no paths there).
  files?: File[];
}

const KINDS = { "drag-enter": "enter", "drag-over": "over", "drag-drop": "drop", "drag-leave": "leave" } as const;

type Handler = (event: { payload: DragDropEvent }) => void;

export async function onDragDropEvent(handler: Handler): Promise<UnlistenFn> {
  if (currentTransport().kind === "headless") return pageDrops(handler, window);
  const offs: UnlistenFn[] = [];
  try {
    for (const [name, type] of Object.entries(KINDS)) {
      offs.push(
        await listen<{ paths?: string[]; position?: { x: number; y: number } }>(name, (e) =>
          handler({ payload: { type, paths: e.payload?.paths ?? [], position: e.payload?.position ?? { x: 0, y: 0 } } }),
        ),
      );
    }
  } catch (err) {
    offs.forEach((off) => off());
    throw err;
  }
  return () => offs.forEach((off) => off());
}

const carriesFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes("Files");

// The browser's drag events of files over the page, reported as the window
// reports its own: enter and over while files are above the page, leave
// once they have left it (entering a child element first enters it, then
// leaves its parent, so entries are counted), drop with the files.
export function pageDrops(handler: Handler, target: Window): UnlistenFn {
  let inside = 0;
  const report = (type: DragDropEvent["type"], e: DragEvent, files?: File[]) =>
    handler({ payload: { type, paths: [], position: { x: e.clientX, y: e.clientY }, ...(files ? { files } : {}) } });
  const onEnter = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    inside++;
    report("enter", e);
  };
  const onOver = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
    report("over", e);
  };
  const onLeave = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    inside = Math.max(0, inside - 1);
    if (inside === 0) report("leave", e);
  };
  const onDrop = (e: DragEvent) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    inside = 0;
    report("drop", e, Array.from(e.dataTransfer?.files ?? []));
  };
  const table: [string, (e: DragEvent) => void][] = [
    ["dragenter", onEnter],
    ["dragover", onOver],
    ["dragleave", onLeave],
    ["drop", onDrop],
  ];
  table.forEach(([name, fn]) => target.addEventListener(name, fn as EventListener));
  return () => table.forEach(([name, fn]) => target.removeEventListener(name, fn as EventListener));
}

// Loopback host: a file dropped anywhere on the page would otherwise make
// the browser leave the interface to show the file. The desktop window
// never does that. Installed once, for every screen.
export function keepDropsOnPage(target: Window = window) {
  const hold = (e: DragEvent) => {
    if (carriesFiles(e)) e.preventDefault();
  };
  target.addEventListener("dragover", hold as EventListener);
  target.addEventListener("drop", hold as EventListener);
}
