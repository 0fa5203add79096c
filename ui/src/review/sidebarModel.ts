// What the review sidebar shows of the findings, computed once per list: the
// three counters, the groups by category in order of first occurrence, the
// lines of the scrolling list (each group's header, then its rows) and the
// confidence as a whole percentage. The lines name rows by their place, not
// by their record, so a change of a finding's status or replacement keeps
// the lines (and the list's measurements) as they were.

export interface SidebarFinding {
  id: string;
  category: string;
  status: string;
}

export interface Counters {
  total: number;
  pending: number;
  approved: number;
}

export interface FindingGroup<T extends SidebarFinding> {
  category: string;
  rows: T[];
}

/** Rejected rows (and any other status) count only in the total. */
export function count_findings(rows: readonly SidebarFinding[]): Counters {
  let pending = 0;
  let approved = 0;
  for (const r of rows) {
    if (r.status === "pending") pending++;
    else if (r.status === "approved") approved++;
  }
  return { total: rows.length, pending, approved };
}

/** Groups stand in the order their category first occurs; rows keep list order. */
export function group_by_category<T extends SidebarFinding>(rows: readonly T[]): FindingGroup<T>[] {
  const groups = new Map<string, FindingGroup<T>>();
  for (const r of rows) {
    let g = groups.get(r.category);
    if (!g) {
      g = { category: r.category, rows: [] };
      groups.set(r.category, g);
    }
    g.rows.push(r);
  }
  return [...groups.values()];
}

/** One line of the sidebar's list: a group's header or one of its rows (its place in the group). */
export type ListLine =
  | { kind: "header"; key: string; group: number }
  | { kind: "row"; key: string; group: number; row: number };

export interface ListLines {
  lines: ListLine[];
  /** Line of each group's header, by group. */
  headers: number[];
  /** Line of each row, by its id. */
  lineOf: Map<string, number>;
}

/** The list's lines in order: every group's header followed by its rows. */
export function list_lines(groups: readonly FindingGroup<SidebarFinding>[]): ListLines {
  const lines: ListLine[] = [];
  const headers: number[] = [];
  const lineOf = new Map<string, number>();
  groups.forEach((g, group) => {
    headers.push(lines.length);
    lines.push({ kind: "header", key: `group:${g.category}`, group });
    g.rows.forEach((r, row) => {
      lineOf.set(r.id, lines.length);
      lines.push({ kind: "row", key: r.id, group, row });
    });
  });
  return { lines, headers, lineOf };
}

/** Whether two groupings have the same lines: the same categories with the same ids in the same places. */
export function same_lines(a: readonly FindingGroup<SidebarFinding>[], b: readonly FindingGroup<SidebarFinding>[]): boolean {
  if (a.length !== b.length) return false;
  for (let g = 0; g < a.length; g++) {
    const x = a[g].rows;
    const y = b[g].rows;
    if (a[g].category !== b[g].category || x.length !== y.length) return false;
    for (let k = 0; k < x.length; k++) if (x[k] !== y[k] && x[k].id !== y[k].id) return false;
  }
  return true;
}

/** 0.95 gives "95%"; halves round upwards. */
export function format_confidence(confidence: number): string {
  // Scaled in integer steps first so that 0.285 (28.499... in binary) still rounds to 29.
  const percent = Math.floor(Math.round(confidence * 1e6) / 1e4 + 0.5);
  return `${percent}%`;
}
