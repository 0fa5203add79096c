import type { PageImageData, RedactionRect } from "../client/commands";
import { ExportRefusal, type ExportFinding } from "./exportRendering";
import { run_export, type ExportRunDeps } from "./exportRun";

const approved: ExportFinding = {
  page: 0,
  original_text: "jane@example.org",
  start_offset: 0,
  end_offset: 16,
  replacement: "[REDACTED EMAIL]",
  category: "Email",
  status: "approved",
};
const rect: RedactionRect = { page: 0, x: 1, y: 2, width: 3, height: 4, category: "Email" };
const image: PageImageData = { jpegBase64: "/9j/", width: 2, height: 2, pageWidth: 1, pageHeight: 1 };

function setup(over: Partial<ExportRunDeps> = {}) {
  const calls: string[] = [];
  const lines: unknown[][] = [];
  const deps: ExportRunDeps = {
    documentId: "doc-1",
    fileType: "pdf",
    findings: [approved],
    getPdfRects: () => [rect],
    renderFlatPages: async () => [image],
    exportClean: async (id, rects, mode) => {
      calls.push(`export_clean ${id} ${rects.length} ${mode}`);
      return "/data/clean/letter_redacted.docx";
    },
    exportCleanFlat: async (id, pages) => {
      calls.push(`export_clean_flat ${id} ${pages.length}`);
      return "/data/clean/letter_redacted.pdf";
    },
    openFile: async (path) => {
      calls.push(`open_file ${path}`);
      return null;
    },
    onExportSuccess: (path) => calls.push(`success ${path}`),
    log: { log: (...a: unknown[]) => lines.push(a), error: (...a: unknown[]) => lines.push(a) },
    ...over,
  };
  return { deps, calls, lines };
}

describe("an export run", () => {
  it("sends a PDF's flattened pages, reports the path, then opens the file", async () => {
    const { deps, calls, lines } = setup();
    expect(await run_export(deps)).toBeNull();
    expect(calls).toEqual([
      "export_clean_flat doc-1 1",
      "success /data/clean/letter_redacted.pdf",
      "open_file /data/clean/letter_redacted.pdf",
    ]);
    expect(lines).toEqual([
      ["[Tarnel] Exporting with", 1, "redaction rects, fileType:", "pdf"],
      ["[Tarnel] Rendering flattened pages..."],
      ["[Tarnel] Sending", 1, "flattened pages..."],
      ["[Tarnel] Exported to:", "/data/clean/letter_redacted.pdf"],
    ]);
  });

  it("sends a DOCX with text replacement whatever the stored style, and renders no pages", async () => {
    localStorage.setItem("tarnel_redaction_style", "black_bar");
    let rendered = false;
    const { deps, calls } = setup({
      fileType: "docx",
      renderFlatPages: async () => {
        rendered = true;
        return [];
      },
    });
    expect(await run_export(deps)).toBeNull();
    expect(rendered).toBe(false);
    expect(calls[0]).toBe("export_clean doc-1 1 text_replace");
  });

  it("counts as done when the file cannot be opened, and hands on why and where it is", async () => {
    const { deps, calls, lines } = setup({
      openFile: async () => {
        throw "Failed to open file: no program is available to open it (xdg-open exited with 3)";
      },
      onOpenFailure: (path, reason) => calls.push(`not opened ${path}: ${reason}`),
    });
    expect(await run_export(deps)).toBeNull();
    expect(calls).toEqual([
      "export_clean_flat doc-1 1",
      "success /data/clean/letter_redacted.pdf",
      "not opened /data/clean/letter_redacted.pdf: no program is available to open it (xdg-open exited with 3)",
    ]);
    expect(lines.at(-1)).toEqual([
      "Failed to open exported file:",
      "Failed to open file: no program is available to open it (xdg-open exited with 3)",
    ]);
  });

  it.each([
    {
      name: "nothing approved",
      over: { findings: [{ ...approved, status: "pending" }], getPdfRects: () => [] },
      message: { key: "sidebar.exportErrorNoApproved" },
    },
    {
      name: "an approved finding that cannot be placed",
      over: {
        getPdfRects: () => {
          throw new ExportRefusal("sidebar.exportErrorUnplaced", "2 on 1, 3", { count: 2, pages: "1, 3" });
        },
      },
      message: { key: "sidebar.exportErrorUnplaced", params: { count: 2, pages: "1, 3" } },
    },
    {
      name: "a page-count mismatch found while rendering",
      over: {
        renderFlatPages: async () => {
          throw new ExportRefusal("sidebar.exportErrorPageCount", "3 / 2", { expected: 3, got: 2 });
        },
      },
      message: { key: "sidebar.exportErrorPageCount", params: { expected: 3, got: 2 } },
    },
    {
      name: "pages not handed up yet (an empty list)",
      over: { renderFlatPages: async () => [] },
      message: { key: "sidebar.exportErrorNotReady" },
    },
    {
      name: "the shell refusing functions of another document",
      over: {
        renderFlatPages: async () => {
          throw Object.assign(new Error("not ready"), { name: "ExportNotReadyError" });
        },
      },
      message: { key: "sidebar.exportErrorNotReady" },
    },
    {
      name: "a DOCX whose viewer has not handed its rectangles up",
      over: { fileType: "docx", getPdfRects: () => [] },
      message: { key: "sidebar.exportErrorNotReady" },
    },
    {
      name: "the core's failure text",
      over: {
        exportCleanFlat: async () => {
          throw "Failed to decode image: bad data";
        },
      },
      message: { text: "Failed to decode image: bad data" },
    },
    {
      name: "an error object's message",
      over: {
        renderFlatPages: async () => {
          throw new Error("Rendering cancelled");
        },
      },
      message: { text: "Rendering cancelled" },
    },
  ])("refuses or fails with a message, nothing written or opened: $name", async ({ over, message }) => {
    const { deps, calls } = setup(over as Partial<ExportRunDeps>);
    expect(await run_export(deps)).toEqual(message);
    expect(calls).toEqual([]);
  });
});
