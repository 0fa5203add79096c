import { StrictMode } from "react";
import { act } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../client/bridge";
import { createI18n } from "../i18n";
import { fakeWindow, viewportWidth } from "../test/fakeWindow";
import { deferred, fakeCore, flush, mount, type Call } from "../test/render";
import { baseName, droppedFile, droppedPath, extensionOf, toBase64 } from "./upload";
import UploadView from "./UploadView";

const record = (id: string, file_type: string) => ({ id, file_type, filename: `${id}.${file_type}`, clean_path: null });

let win: ReturnType<typeof fakeWindow>;
afterEach(() => win?.restore());
beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => {});
  viewportWidth(1280);
});

async function show(answer: (cmd: string, args: Record<string, unknown>) => unknown) {
  win = fakeWindow(answer);
  const ready = vi.fn();
  const view = await mount(
    <StrictMode>
      <I18nextProvider i18n={createI18n()}>
        <UploadView onDocumentReady={ready} />
      </I18nextProvider>
    </StrictMode>,
  );
  await flush();
  const q = (id: string) => view.container.querySelector(`[data-testid="${id}"]`) as HTMLElement | null;
  return { view, ready, q };
}

const core = (cmd: string, args: Record<string, unknown>) => {
  if (cmd === "upload_document") {
    if (!/\.(pdf|docx)$/i.test(String(args.filePath))) throw "Unsupported file type. Please upload a PDF or DOCX.";
    return "doc-1";
  }
  if (cmd === "upload_document_bytes") {
    if (!/\.(pdf|docx)$/i.test(String(args.filename))) throw "Unsupported file type. Please upload a PDF or DOCX.";
    return "doc-2";
  }
  if (cmd === "get_document") return record(String(args.id), "pdf");
  if (cmd === "plugin:dialog|open") return "/home/u/Contract.PDF";
  return null;
};

describe("upload rules", () => {
  it.each([
    [["/a/one.docx", "/a/two.pdf", "/a/three.pdf"], "/a/one.docx"],
    [["/a/notes.txt", "/a/two.pdf"], null],
    [["/a/SCAN.PDF"], "/a/SCAN.PDF"],
    [["/a/old.doc"], null],
    [[], null],
  ])("a drop of %j uploads %j", (paths, uploaded) => {
    expect(droppedPath(paths)).toBe(uploaded);
  });

  it.each([
    ["Report.PDF", "pdf"],
    ["a.b.Docx", "docx"],
    ["README", "readme"],
    ["file.", ""],
  ])("extension of %s is %j", (name, ext) => expect(extensionOf(name)).toBe(ext));

  it("base64 of a large buffer matches the standard encoding", () => {
    for (const size of [0, 1, 2, 3, 24_577, 1_000_001]) {
      const bytes = new Uint8Array(size).map((_, i) => (i * 7919) & 0xff);
      expect(toBase64(bytes)).toBe(btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join("")));
    }
    expect(baseName("C:\\Users\\x\\a.pdf")).toBe("a.pdf");
    // The reference encoding of a megabyte is slow under jsdom on a busy machine.
  }, 60_000);
});

describe("upload screen", () => {
  it("holds exactly one drop subscription in strict mode, and none once left", async () => {
    const { view } = await show(core);
    expect(win.active().sort()).toEqual(["drag-drop", "drag-enter", "drag-leave", "drag-over"]);
    await view.unmount();
    await flush();
    expect(win.active()).toEqual([]);
  });

  it("a drop uploads its first path by path and opens it with the lower-case type", async () => {
    const { ready, q } = await show(core);
    await act(async () => win.emit("drag-enter", { paths: ["/x/Scan.PDF"] }));
    expect(q("upload-drop")!.className).toContain("upload-drop-over");
    await act(async () => win.emit("drag-leave", {}));
    expect(q("upload-drop")!.className).not.toContain("upload-drop-over");
    await act(async () => win.emit("drag-drop", { paths: ["/x/Scan.PDF", "/x/other.docx"] }));
    await flush();
    const uploads = win.calls.filter((c) => c.cmd === "upload_document");
    expect(uploads.map((c) => c.args)).toEqual([{ filePath: "/x/Scan.PDF", pageCount: 0 }]);
    expect(win.calls.some((c) => c.cmd === "get_document" && c.args.id === "doc-1")).toBe(true);
    expect(ready).toHaveBeenCalledWith("doc-1", "pdf");
  });

  it("a wide window opens the dialog with the documents filter, never the picker", async () => {
    const { ready, q } = await show(core);
    const picker = vi.spyOn(q("upload-input")!, "click");
    await act(async () => q("upload-drop")!.click());
    await flush();
    const dialog = win.calls.find((c) => c.cmd === "plugin:dialog|open")!;
    expect(dialog.args).toEqual({ options: { multiple: false, filters: [{ name: "Documents", extensions: ["pdf", "docx"] }] } });
    expect(picker).not.toHaveBeenCalled();
    expect(ready).toHaveBeenCalledWith("doc-1", "pdf");
  });

  it("a cancelled dialog changes nothing", async () => {
    const { ready, q } = await show((cmd, args) => (cmd === "plugin:dialog|open" ? null : core(cmd, args)));
    await act(async () => q("upload-drop")!.click());
    await flush();
    expect(win.calls.some((c) => c.cmd === "upload_document")).toBe(false);
    expect(q("upload-error")).toBeNull();
    expect(ready).not.toHaveBeenCalled();
  });

  it("a narrow window opens the picker at the click, never the dialog", async () => {
    const { q } = await show(core);
    const picker = vi.spyOn(q("upload-input")!, "click").mockImplementation(() => {});
    viewportWidth(767);
    await act(async () => q("upload-drop")!.click());
    expect(picker).toHaveBeenCalledTimes(1);
    expect(win.calls.some((c) => c.cmd === "plugin:dialog|open")).toBe(false);
  });

  // jsdom's File cannot read itself; the browsers' can.
  const file = (name: string, bytes: number[] = [0x78]) =>
    Object.assign(new File([new Uint8Array(bytes)], name), { arrayBuffer: async () => new Uint8Array(bytes).buffer });

  async function pick(q: (id: string) => HTMLElement | null, picked: File) {
    const input = q("upload-input") as HTMLInputElement;
    Object.defineProperty(input, "files", { configurable: true, value: [picked] });
    await act(async () => input.dispatchEvent(new Event("change", { bubbles: true })));
    await flush();
  }

  it("a picked file is sent by content and opened; the same file twice uploads twice", async () => {
    const { ready, q } = await show(core);
    const letter = file("Letter.pdf", [0x25, 0x50, 0x44, 0x46, 0x2d]);
    await pick(q, letter);
    await pick(q, letter);
    const sent = win.calls.filter((c) => c.cmd === "upload_document_bytes");
    expect(sent.map((c) => c.args)).toEqual([
      { filename: "Letter.pdf", data: "JVBERi0=" },
      { filename: "Letter.pdf", data: "JVBERi0=" },
    ]);
    expect(ready).toHaveBeenCalledTimes(2);
    expect(ready).toHaveBeenLastCalledWith("doc-2", "pdf");
  });

  it("shows the core's refusal of a .doc as it is, and ignores other types silently", async () => {
    const { ready, q } = await show(core);
    await pick(q, file("notes.txt"));
    expect(win.calls.some((c) => c.cmd === "upload_document_bytes")).toBe(false);
    await pick(q, file("old.doc"));
    expect(q("upload-error")!.textContent).toBe("Unsupported file type. Please upload a PDF or DOCX.");
    expect(ready).not.toHaveBeenCalled();
  });

  it.each([
    ["en", "This PDF is password-protected", "This PDF is password-protected"],
    ["es", "This PDF is password-protected", "Este PDF está protegido con contraseña"],
    ["pt", "This file cannot be read as a PDF. It may be damaged.", "Este arquivo não pode ser lido como PDF. Ele pode estar danificado."],
    ["es", "This file cannot be read as a DOCX. It may be damaged.", "Este archivo no se puede leer como DOCX. Puede estar dañado."],
    ["es", "Failed to read file: not a regular file", "Failed to read file: not a regular file"],
  ])("in %s, the core's refusal %j reads %j, by path and by content", async (language, refusal, shown) => {
    localStorage.setItem("tarnel-language", language);
    try {
      const { ready, q } = await show((cmd, args) => {
        if (cmd === "upload_document" || cmd === "upload_document_bytes") throw refusal;
        return core(cmd, args);
      });
      await act(async () => q("upload-drop")!.click());
      await flush();
      expect(q("upload-error")!.textContent).toBe(shown);
      await pick(q, file("Letter.pdf"));
      expect(q("upload-error")!.textContent).toBe(shown);
      expect(ready).not.toHaveBeenCalled();
    } finally {
      localStorage.clear();
    }
  });

  it.each(["dialog", "picker"] as const)(
    "a stored document whose record cannot be read back is not opened (%s)",
    async (way) => {
      const { ready, q } = await show((cmd, args) => {
        if (cmd === "get_document") throw "Document not found";
        return core(cmd, args);
      });
      if (way === "dialog") {
        await act(async () => q("upload-drop")!.click());
        await flush();
      } else {
        await pick(q, file("Letter.pdf"));
      }
      expect(win.calls.some((c) => c.cmd === "get_document")).toBe(true);
      expect(q("upload-error")!.textContent).toBe("Document not found");
      expect(q("upload-spinner")).toBeNull();
      expect(ready).not.toHaveBeenCalled();
    },
  );

  it("shows the spinner while busy; a path failure stays the one shown when a byte upload fails too", async () => {
    const gate = deferred<string>();
    const { q } = await show((cmd, args) => {
      if (cmd === "upload_document") return gate.promise.then(() => Promise.reject("Failed to read file: No such file or directory"));
      if (cmd === "plugin:dialog|open") return "/gone/a.pdf";
      return core(cmd, args);
    });
    await act(async () => q("upload-drop")!.click());
    await flush();
    expect(q("upload-spinner")).not.toBeNull();
    await act(async () => gate.resolve(""));
    await flush();
    expect(q("upload-spinner")).toBeNull();
    expect(q("upload-error")!.textContent).toBe("Failed to read file: No such file or directory");
    await pick(q, file("old.doc"));
    expect(q("upload-error")!.textContent).toBe("Failed to read file: No such file or directory");
  });
});

describe("upload screen on the loopback host", () => {
  let calls: Call[];
  let shown: { unmount(): Promise<void> } | null = null;
  afterEach(async () => {
    await shown?.unmount();
    shown = null;
    delete window.__tarnelTestDialog;
    setTransport(null);
  });

  async function showOnHost(answer = core) {
    calls = fakeCore(answer);
    const ready = vi.fn();
    const view = await mount(
      <StrictMode>
        <I18nextProvider i18n={createI18n()}>
          <UploadView onDocumentReady={ready} />
        </I18nextProvider>
      </StrictMode>,
    );
    await flush();
    let mounted = true;
    shown = { unmount: async () => void (mounted && ((mounted = false), await view.unmount())) };
    const q = (id: string) => view.container.querySelector(`[data-testid="${id}"]`) as HTMLElement | null;
    return { view: shown, ready, q };
  }

  const file = (name: string, bytes: number[] = [0x25, 0x50, 0x44, 0x46]) =>
    Object.assign(new File([new Uint8Array(bytes)], name), { arrayBuffer: async () => new Uint8Array(bytes).buffer });

  // A browser drag event of files (jsdom has no DataTransfer).
  function drag(type: string, files: File[], types = ["Files"]) {
    const e = new Event(type, { bubbles: true, cancelable: true });
    Object.defineProperty(e, "dataTransfer", { value: { types, files, dropEffect: "none" } });
    window.dispatchEvent(e);
    return e;
  }

  it("a click opens the browser's picker at every width; the test hook still answers", async () => {
    const { q, ready } = await showOnHost();
    const picker = vi.spyOn(q("upload-input")!, "click").mockImplementation(() => {});
    for (const width of [1280, 900, 768, 767]) {
      viewportWidth(width);
      await act(async () => q("upload-drop")!.click());
    }
    expect(picker).toHaveBeenCalledTimes(4);

    window.__tarnelTestDialog = { answers: ["/home/u/Contract.PDF"], opened: [] };
    viewportWidth(1280);
    await act(async () => q("upload-drop")!.click());
    await flush();
    expect(picker).toHaveBeenCalledTimes(4);
    expect(calls.filter((c) => c.cmd === "upload_document").map((c) => c.args)).toEqual([
      { filePath: "/home/u/Contract.PDF", pageCount: 0 },
    ]);
    expect(ready).toHaveBeenCalledWith("doc-1", "pdf");
  });

  it("a dropped file is uploaded by content: the first one, a PDF or DOCX only", async () => {
    const { q, ready, view } = await showOnHost();
    expect(drag("dragenter", []).defaultPrevented).toBe(true);
    await flush();
    expect(q("upload-drop")!.className).toContain("upload-drop-over");
    // Into a child and out of the page again: the highlight goes only at the end.
    drag("dragenter", []);
    drag("dragleave", []);
    await flush();
    expect(q("upload-drop")!.className).toContain("upload-drop-over");
    drag("dragleave", []);
    await flush();
    expect(q("upload-drop")!.className).not.toContain("upload-drop-over");
    // A drag of text is not ours.
    expect(drag("dragover", [], ["text/plain"]).defaultPrevented).toBe(false);

    drag("drop", [file("notes.txt"), file("Scan.pdf")]);
    await flush();
    expect(calls.some((c) => c.cmd === "upload_document_bytes")).toBe(false);

    drag("dragover", []);
    expect(drag("drop", [file("Letter.DOCX", [0x50, 0x4b]), file("Scan.pdf")]).defaultPrevented).toBe(true);
    await flush();
    expect(q("upload-drop")!.className).not.toContain("upload-drop-over");
    expect(calls.filter((c) => c.cmd === "upload_document_bytes").map((c) => c.args)).toEqual([
      { filename: "Letter.DOCX", data: "UEs=" },
    ]);
    expect(ready).toHaveBeenCalledWith("doc-2", "docx");

    // Left, the screen takes no more drops.
    await view.unmount();
    drag("drop", [file("Scan.pdf")]);
    await flush();
    expect(calls.filter((c) => c.cmd === "upload_document_bytes")).toHaveLength(1);
  });

  it("a dropped file the core refuses shows its text", async () => {
    const { q } = await showOnHost((cmd, args) => {
      if (cmd === "upload_document_bytes") throw "Failed to load PDF: invalid header";
      return core(cmd, args);
    });
    drag("drop", [file("broken.pdf")]);
    await flush();
    expect(q("upload-error")!.textContent).toBe("Failed to load PDF: invalid header");
    expect(droppedFile([])).toBeNull();
  });
});
