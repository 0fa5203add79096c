const { getDocument, GlobalWorkerOptions } = vi.hoisted(() => ({
  getDocument: vi.fn((options: unknown) => ({ promise: Promise.resolve({ options }) })),
  GlobalWorkerOptions: { workerSrc: "" },
}));
vi.mock("pdfjs-dist", () => ({ getDocument, GlobalWorkerOptions }));

import { base64_bytes, open_pdf } from "./pdfDocument";

describe("opening", () => {
  it("opens without eval, with the embedded worker, fonts and character maps", async () => {
    const data = new Uint8Array([1]);
    await open_pdf(data);
    expect(GlobalWorkerOptions.workerSrc).toBe("/pdf.worker.min.mjs");
    expect(getDocument.mock.calls[0][0]).toMatchObject({ data, isEvalSupported: false, standardFontDataUrl: "/pdfjs/standard_fonts/", cMapUrl: "/pdfjs/cmaps/", cMapPacked: true, useSystemFonts: false, fontExtraProperties: true });
  });

  it("decodes the core's base64 and refuses bad text", () => {
    expect(Array.from(base64_bytes("JVBERi0="))).toEqual([37, 80, 68, 70, 45]);
    expect(() => base64_bytes("not base64!")).toThrow();
  });
});
