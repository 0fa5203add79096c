// Drag-and-drop of files onto the window, as the window reports it.
import { listen, type UnlistenFn } from "./bridge";

export interface DragDropEvent {
  type: "enter" | "over" | "drop" | "leave";
  paths: string[];
  position: { x: number; y: number };
}

const KINDS = { "drag-enter": "enter", "drag-over": "over", "drag-drop": "drop", "drag-leave": "leave" } as const;

export async function onDragDropEvent(handler: (event: { payload: DragDropEvent }) => void): Promise<UnlistenFn> {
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
