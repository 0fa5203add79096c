// The findings of a document split by page for the page views. A page's list
// keeps its identity while none of its findings changed, so that a change of
// one finding draws again only the page that holds it.

export interface PagedFinding {
  id: string;
  page: number;
}

const NONE: readonly never[] = [];

/**
 * The findings of each of `pageCount` pages, in list order; the list of a page
 * whose findings are the same records as in `previous` is that earlier list.
 * Only the pages that changed get a new list, so a change of one finding costs
 * a pass over the records and the one page that holds it.
 */
export function findings_by_page<R extends PagedFinding>(list: readonly R[], pageCount: number, previous: readonly (readonly R[])[] = []): (readonly R[])[] {
  const counts = new Array<number>(pageCount).fill(0);
  const changed = new Array<boolean>(pageCount).fill(false);
  const on = (r: R) => Number.isInteger(r.page) && r.page >= 0 && r.page < pageCount;
  for (const r of list) {
    if (!on(r)) continue;
    const k = counts[r.page]++;
    if (previous[r.page]?.[k] !== r) changed[r.page] = true;
  }
  let any = false;
  for (let p = 0; p < pageCount; p++) {
    if (!previous[p] || previous[p].length !== counts[p]) changed[p] = true;
    any ||= changed[p];
  }
  if (!any && previous.length === pageCount) return previous as (readonly R[])[];
  const pages: (readonly R[])[] = [];
  for (let p = 0; p < pageCount; p++) pages.push(changed[p] ? (counts[p] === 0 ? NONE : []) : previous[p]);
  for (const r of list) if (on(r) && changed[r.page] && counts[r.page] > 0) (pages[r.page] as R[]).push(r);
  return pages;
}

/** The page of the finding `id`, or -1. */
export function page_of(list: readonly PagedFinding[], id: string | null): number {
  if (id === null) return -1;
  for (const r of list) if (r.id === id) return r.page;
  return -1;
}
