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
 */
export function findings_by_page<R extends PagedFinding>(list: readonly R[], pageCount: number, previous: readonly (readonly R[])[] = []): (readonly R[])[] {
  const pages: R[][] = Array.from({ length: pageCount }, () => []);
  for (const r of list) if (Number.isInteger(r.page) && r.page >= 0 && r.page < pageCount) pages[r.page].push(r);
  return pages.map((mine, i) => {
    const before = previous[i];
    if (before && before.length === mine.length && mine.every((r, k) => r === before[k])) return before;
    return mine.length === 0 ? NONE : mine;
  });
}

/** The page of the finding `id`, or -1. */
export function page_of(list: readonly PagedFinding[], id: string | null): number {
  if (id === null) return -1;
  for (const r of list) if (r.id === id) return r.page;
  return -1;
}
