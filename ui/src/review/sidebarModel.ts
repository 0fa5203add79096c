// What the review sidebar shows of the findings, computed at every drawing:
// the three counters, the groups by category in order of first occurrence,
// and the confidence as a whole percentage.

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

/** 0.95 gives "95%"; halves round upwards. */
export function format_confidence(confidence: number): string {
  // Scaled in integer steps first so that 0.285 (28.499... in binary) still rounds to 29.
  const percent = Math.floor(Math.round(confidence * 1e6) / 1e4 + 0.5);
  return `${percent}%`;
}
