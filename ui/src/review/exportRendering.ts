// Export rendering: the rectangle list and the flattened page images of the
// document under review. Both are built from the placement of the approved
// findings on the viewer's page layouts, with the findings read when the
// function is called, so an export started after a later approval covers it.
// A finding that cannot be placed on its page is never skipped: the export
// is refused instead (an export either covers every approved finding or
// writes nothing).

import { open_stage, write_ahead, type Stage } from "../client/bridge";
import type { PageImageData, RedactionRect } from "../client/commands";
import { approved_texts, type ApprovedText } from "./annotationText";
import { abutting_room, bounding_box, headroom } from "./boxGeometry";
import { ExportRefusal } from "./exportRefusal";
import {
  covered_corners,
  draw_flat_page,
  encode_jpeg,
  jpeg_base64,
  jpeg_blob_bytes,
  label_text,
  read_redaction_style,
  type ExportFinding,
  type FlatPageSize,
  type PdfPageLike,
  type PlacedFinding,
  type RedactionStyle,
} from "./flatPage";
import type { FontLookup } from "./glyphWidths";
import type { PageLayout } from "./layout";
import { canvas_encoder, open_worker_encoder, type JpegEncoder, type PageCanvas } from "./jpegEncoder";
import { open_page_workers, page_worker_count, type PageWorkers } from "./pageWorkers";
import { match_redactions_to_spans } from "./placement";

export { ExportRefusal } from "./exportRefusal";
export {
  covered_corners,
  encode_jpeg,
  FLAT_SCALE,
  jpeg_base64,
  jpeg_blob_bytes,
  label_font_px,
  label_text,
  paint_page,
  read_redaction_style,
  type CoveredPiece,
  type ExportFinding,
  type PlacedFinding,
  type RedactionStyle,
  type ToCanvas,
} from "./flatPage";

export interface PagePlan<F extends ExportFinding = ExportFinding> {
  pageIndex: number;
  placed: PlacedFinding<F>[];
}

export interface ExportPlan<F extends ExportFinding = ExportFinding> {
  pages: PagePlan<F>[];
  /** Approved findings that cover nothing, and their pages (from 1, ascending). */
  unplaced: { count: number; pages: number[] };
}

/** The findings whose status is exactly "approved", in store order. */
export function approved_findings<F extends ExportFinding>(findings: readonly F[]): F[] {
  return findings.filter((f) => f.status === "approved");
}

/**
 * Places every approved finding on its page. A finding whose page has no
 * layout, or whose text was not found there, counts as unplaced.
 */
export function plan_export<F extends ExportFinding>(
  layouts: readonly PageLayout[],
  findings: readonly F[],
): ExportPlan<F> {
  const approved = approved_findings(findings);
  const byPage = new Map<number, F[]>();
  for (const f of approved) {
    const list = byPage.get(f.page);
    if (list) list.push(f);
    else byPage.set(f.page, [f]);
  }
  const pages: PagePlan<F>[] = [];
  const unplacedPages = new Set<number>();
  let unplaced = 0;
  layouts.forEach((layout, pageIndex) => {
    const mine = byPage.get(pageIndex) ?? [];
    byPage.delete(pageIndex);
    const placed: PlacedFinding<F>[] = [];
    for (const m of mine.length ? match_redactions_to_spans(layout, mine) : []) {
      if (m.rects.length === 0) {
        unplaced++;
        unplacedPages.add(pageIndex);
      } else {
        const pieces = m.pieces.map((p) => {
          const room = abutting_room(layout.textSpans, p.span);
          const above = headroom(layout.textSpans, p.span);
          return {
            span: layout.textSpans[p.span],
            spanIndex: p.span,
            from: p.from,
            to: p.to,
            ...(room === null ? {} : { room }),
            ...(above === null ? {} : { headroom: above }),
          };
        });
        placed.push({ finding: m.redaction, spans: m.rects, pieces });
      }
    }
    pages.push({ pageIndex, placed });
  });
  for (const [page, rest] of byPage) {
    unplaced += rest.length;
    unplacedPages.add(page);
  }
  const sorted = [...unplacedPages].sort((a, b) => a - b).map((p) => p + 1);
  return { pages, unplaced: { count: unplaced, pages: sorted } };
}

/** Refuses a plan that leaves an approved finding uncovered. */
export function refuse_unplaced(plan: ExportPlan): void {
  const { count, pages } = plan.unplaced;
  if (count === 0) return;
  const list = pages.join(", ");
  throw new ExportRefusal(
    "sidebar.exportErrorUnplaced",
    `${count} approved redaction(s) could not be found on page(s) ${list}; nothing was exported.`,
    { count, pages: list },
  );
}

/**
 * One rectangle per matched span, in page, store and span order: the upright
 * box of the finding's characters in it (all zeros for a DOCX, whose spans
 * have no PDF geometry).
 */
export function rects_from_plan(plan: ExportPlan, fonts?: FontLookup): RedactionRect[] {
  const rects: RedactionRect[] = [];
  for (const page of plan.pages) {
    for (const { finding, pieces } of page.placed) {
      for (const piece of pieces) {
        const b = bounding_box(covered_corners(piece, fonts));
        const r: RedactionRect = {
          page: page.pageIndex,
          x: b.x,
          y: b.y,
          width: b.width,
          height: b.height,
          category: finding.category,
        };
        if (finding.replacement !== "") r.replacement = finding.replacement;
        rects.push(r);
      }
    }
  }
  return rects;
}

// ---- The two functions the viewer hands up ------------------------------

/** The findings as the store holds them now (read at every call), or a fixed list. */
export type FindingsSource = readonly ExportFinding[] | (() => readonly ExportFinding[]);

export type RectsFunction = () => RedactionRect[];
export type FlatPagesFunction = () => Promise<PageImageData[]>;

const read_findings = (source: FindingsSource) => (typeof source === "function" ? source() : source);

export interface PdfDocLike {
  numPages: number;
  getPage(pageNumber: number): Promise<PdfPageLike>;
  /** A copy of the document's bytes, for the page workers. */
  getData?(): Promise<Uint8Array>;
}

export interface FlatPagesDeps {
  createCanvas: () => PageCanvas;
  readStyle: () => RedactionStyle;
  /** The encoder of one export for `pages` pages (closed at its end); the canvas's own encoder without it. */
  openEncoder?: (pages: number) => Promise<JpegEncoder>;
  /** Given each page image that travels in the call itself, to write its part of the request while pages still render. */
  writeAhead?: (page: PageImageData) => void;
  /** Where each page's JPEG bytes go ahead of the call, as the page is done; every image travels in the call without it. */
  openStage?: () => Promise<Stage | null>;
  /** Workers that draw whole pages (closed at the export's end); every page is drawn here without them. */
  openPageWorkers?: (pdfDoc: PdfDocLike) => Promise<PageWorkers | null>;
}

/** Workers that encode page images while this thread renders the next pages. */
export const JPEG_WORKERS = 4;

async function open_default_encoder(pages: number): Promise<JpegEncoder> {
  const workers = await open_worker_encoder({
    count: Math.max(1, Math.min(JPEG_WORKERS, pages)),
    makeWorker: () => new Worker(new URL("./jpegWorker.ts", import.meta.url), { type: "module" }),
    fromBlob: jpeg_blob_bytes,
  });
  console.log(`[Tarnel] Page images are encoded ${workers ? "in workers" : "on the page"}`);
  return workers ?? canvas_encoder(encode_jpeg);
}

async function open_default_page_workers(pdfDoc: PdfDocLike): Promise<PageWorkers | null> {
  const cores = globalThis.navigator?.hardwareConcurrency ?? 2;
  // A short document is drawn here alone: no copy of it is made.
  if (page_worker_count(cores, 1, pdfDoc.numPages) === 0 || !pdfDoc.getData) {
    console.log("[Tarnel] Pages are drawn on the page");
    return null;
  }
  let data: Uint8Array;
  try {
    data = await pdfDoc.getData();
  } catch {
    return null;
  }
  const workers = open_page_workers({
    count: page_worker_count(cores, data.byteLength, pdfDoc.numPages),
    makeWorker: () => new Worker(new URL("./pageWorker.ts", import.meta.url), { type: "module" }),
    data,
  });
  console.log(`[Tarnel] Pages are drawn ${workers ? `in up to ${workers.size} workers and on the page while they open` : "on the page"}`);
  return workers;
}

const defaultDeps: FlatPagesDeps = {
  // An OffscreenCanvas gives its pixels to the encoder without a copy.
  createCanvas: () => (typeof OffscreenCanvas === "function" ? new OffscreenCanvas(1, 1) : document.createElement("canvas")),
  readStyle: () => read_redaction_style(),
  openEncoder: open_default_encoder,
  writeAhead: write_ahead,
  openStage: () => open_stage("export_clean_flat"),
  openPageWorkers: open_default_page_workers,
};

/** What a page worker needs of a placed finding: the fields its boxes and labels are drawn from. */
function for_worker({ finding, spans, pieces }: PlacedFinding): PlacedFinding {
  const { status, page, original_text, replacement, category, start_offset, end_offset } = finding;
  return { finding: { status, page, original_text, replacement, category, start_offset, end_offset }, spans, pieces };
}

/** Pages rendered and encoded at once on this thread: the PDF worker prepares one while this thread paints another. */
export const FLAT_PAGES_IN_FLIGHT = 4;

/**
 * `run` over every item, at most `limit` at once, the results in the items'
 * order. After a failure no further item starts; the first failure is
 * thrown once the running ones have ended.
 */
export async function in_order<T, R>(items: readonly T[], limit: number, run: (item: T) => Promise<R>): Promise<R[]> {
  const out: R[] = new Array(items.length);
  let next = 0;
  let failed: { error: unknown } | null = null;
  const lane = async () => {
    while (!failed && next < items.length) {
      const i = next++;
      try {
        out[i] = await run(items[i]);
      } catch (error) {
        failed ??= { error };
      }
    }
  };
  await Promise.all(Array.from({ length: Math.max(1, Math.min(limit, items.length)) }, lane));
  if (failed) throw (failed as { error: unknown }).error;
  return out;
}

/**
 * The rectangle function: the rectangles of the approved findings, placed
 * on the layouts. Give it the store's findings as a function, so that every
 * call reads the list of that moment. It refuses (throws an ExportRefusal)
 * when an approved finding cannot be placed on its page, and gives an empty
 * list only when nothing is approved. Each rectangle covers its finding's
 * characters where `fonts` has the run's font loaded, else the whole run.
 */
export function make_rects_function(layouts: readonly PageLayout[], findings: FindingsSource, fonts?: FontLookup): RectsFunction {
  return () => {
    const plan = plan_export(layouts, read_findings(findings));
    refuse_unplaced(plan);
    return rects_from_plan(plan, fonts);
  };
}

/**
 * The flat-page function: every page rendered from the PDF at scale 2 with
 * the approved findings painted in and the annotations that hold an approved
 * text covered, as JPEG, in page order. Pages are drawn here a few at once
 * from the start, their JPEGs encoded in workers where the engine can; page
 * workers, where the engine has them and the document is long enough to pay
 * for their opening, take pages as they open, and this thread takes no new
 * page once every one is open (a page they leave is drawn here). Each page's
 * JPEG goes ahead of the call as the page is done where the host takes it
 * (else it travels in the call, in base64). The findings and the redaction
 * style are read once, when it is called. It refuses when an approved
 * finding cannot be placed, when the layouts are not those of every page of
 * `pdfDoc`, and when the encoder gives no JPEG; what was sent ahead is then
 * dropped.
 */
export function make_flat_pages_function(
  pdfDoc: PdfDocLike,
  layouts: readonly PageLayout[],
  findings: FindingsSource,
  deps: FlatPagesDeps = defaultDeps,
): FlatPagesFunction {
  return async () => {
    const now = read_findings(findings);
    const plan = plan_export(layouts, now);
    refuse_unplaced(plan);
    // Every page's annotations are searched for the approved texts of every page.
    const approved: ApprovedText[] = approved_texts(now, label_text);
    const pageCountRefusal = (got: number) =>
      new ExportRefusal(
        "sidebar.exportErrorPageCount",
        `The document has ${pdfDoc.numPages} pages but ${got} were prepared for export; nothing was exported.`,
        { expected: pdfDoc.numPages, got },
      );
    if (layouts.length !== pdfDoc.numPages) throw pageCountRefusal(layouts.length);
    const style = deps.readStyle();
    const pages = plan.pages;
    const stageOpening = deps.openStage?.().catch(() => null) ?? Promise.resolve(null);
    const workersOpening = deps.openPageWorkers?.(pdfDoc).catch(() => null) ?? Promise.resolve(null);
    const out: PageImageData[] = new Array(pages.length);
    let failure: { error: unknown } | null = null;
    const fail = (error: unknown) => {
      failure ??= { error };
    };
    // Pages are handed out once each, in page order, to this thread's lanes and the workers.
    let next = 0;
    const take = () => (failure || next >= pages.length ? null : pages[next++]);
    // A page's image: its bytes sent ahead, or its base64 in the call. The
    // lanes go on drawing meanwhile: sending a page can take longer than
    // drawing the next.
    const finish = (index: number, jpeg: Uint8Array, size: FlatPageSize) => {
      guard(keep(index, jpeg, size));
    };
    const keep = async (index: number, jpeg: Uint8Array, size: FlatPageSize) => {
      const stage = await stageOpening;
      const image: PageImageData = { jpegBase64: "", ...size };
      if (!stage || !(await stage.put(image, index, jpeg))) {
        image.jpegBase64 = await jpeg_base64(jpeg);
        deps.writeAhead?.(image);
      }
      out[index] = image;
    };
    // The page drawn on this thread, its pixels encoded in workers where the engine can.
    const flat_page_here = async ({ pageIndex, placed }: PagePlan): Promise<void> => {
      const layout = layouts[pageIndex];
      const page = await pdfDoc.getPage(layout.pageNum);
      const canvas = spare.pop() ?? deps.createCanvas();
      let taken: { done: Promise<Uint8Array> };
      let size;
      try {
        size = await draw_flat_page(page, canvas, placed, style, layout.scale, approved);
        encoder ??= (deps.openEncoder ?? (async () => canvas_encoder(encode_jpeg)))(pages.length);
        taken = await (await encoder).take(canvas);
      } finally {
        spare.push(canvas);
        page.cleanup?.();
      }
      finish(pageIndex, await taken.done, size);
    };
    // A page's canvas serves the next page once the encoder has taken its
    // pixels: a new canvas for every page costs its pixel allocation each time.
    const spare: PageCanvas[] = [];
    // Opened for the first page drawn here.
    let encoder: Promise<JpegEncoder> | undefined;
    let workers: PageWorkers | null = null;
    let leftHere = 0;
    const running: Promise<unknown>[] = [];
    const guard = (task: Promise<unknown>) => running.push(task.catch(fail));
    // A lane of this thread; until `always`, it stops once every worker still there is open.
    const lane = async (always: boolean) => {
      for (;;) {
        if (!always && workers && workers.opened() > 0 && workers.opening() === 0) return;
        const p = take();
        if (!p) return;
        await flat_page_here(p);
      }
    };
    const lanes = (always: boolean) => {
      for (let i = 0; i < FLAT_PAGES_IN_FLIGHT; i++) guard(lane(always));
    };
    lanes(false);
    guard(
      (async () => {
        workers = await workersOpening;
        if (!workers) return;
        const pool = workers;
        await pool.run(
          () => {
            const p = take();
            return p && { pageNum: layouts[p.pageIndex].pageNum, placed: p.placed.map(for_worker), style, layoutScale: layouts[p.pageIndex].scale, approved, plan: p };
          },
          ({ plan: p }, drawn) => {
            if (drawn instanceof ExportRefusal) return fail(drawn);
            if (drawn) {
              const { jpeg, width, height, pageWidth, pageHeight } = drawn;
              return finish(p.pageIndex, new Uint8Array(jpeg), { width, height, pageWidth, pageHeight });
            }
            leftHere++;
            guard(flat_page_here(p));
          },
        );
        // Pages no worker is left to take are drawn here.
        lanes(true);
      })(),
    );
    try {
      while (running.length) await Promise.all(running.splice(0));
    } finally {
      (workers as PageWorkers | null)?.close();
      if (leftHere) console.log(`[Tarnel] ${leftHere} page(s) were left by the workers and drawn on the page`);
      if (encoder) (await encoder.catch(() => null))?.close();
      // Give the pixels back now rather than at the next collection.
      for (const canvas of spare) {
        canvas.width = 0;
        canvas.height = 0;
      }
      if (failure) (await stageOpening)?.drop();
    }
    if (failure) throw (failure as { error: unknown }).error;
    const done = out.filter((p) => p !== undefined);
    if (done.length !== pdfDoc.numPages) throw pageCountRefusal(done.length);
    return out;
  };
}
