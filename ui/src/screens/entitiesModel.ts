// The sensitive-data overview's arithmetic over the answers in hand: the
// four totals, the category chips, and the visible rows under the search,
// the category filter and the sort. Pure functions; the screen holds state.
import type { Document, EntitySummary } from "../client/commands";

export const HIGH_RISK_CATEGORIES: readonly string[] = [
  "SocialSecurityNumber",
  "CreditCard",
  "BankAccount",
  "PassportNumber",
  "DriversLicense",
  "IBAN",
  "MedicalRecordNumber",
];

export const isHighRisk = (category: string) => HIGH_RISK_CATEGORIES.includes(category);

export type SortKey = "text" | "category" | "occurrences" | "documents";
export type SortDirection = "asc" | "desc";
export interface SortOrder {
  key: SortKey;
  direction: SortDirection;
}
export const INITIAL_SORT: SortOrder = { key: "occurrences", direction: "desc" };
export const ALL_CATEGORIES = "all";

export interface Totals {
  documents: number;
  unique: number;
  occurrences: number;
  highRisk: number;
}

export function totals(summary: readonly EntitySummary[], documents: readonly Document[]): Totals {
  let occurrences = 0;
  let highRisk = 0;
  for (const s of summary) {
    occurrences += s.occurrence_count;
    if (isHighRisk(s.category)) highRisk += s.occurrence_count;
  }
  return { documents: documents.length, unique: summary.length, occurrences, highRisk };
}

export interface CategoryChip {
  category: string;
  count: number;
}

// Plain code-unit order of the variant names ("IBAN" before "IpAddress"),
// each with the sum of its occurrences.
export function categoryChips(summary: readonly EntitySummary[]): CategoryChip[] {
  const counts = new Map<string, number>();
  for (const s of summary) counts.set(s.category, (counts.get(s.category) ?? 0) + s.occurrence_count);
  return [...counts.keys()]
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
    .map((category) => ({ category, count: counts.get(category)! }));
}

// The platform's default collation, not the interface language's.
const collator = new Intl.Collator();

const COMPARE: Record<SortKey, (a: EntitySummary, b: EntitySummary) => number> = {
  text: (a, b) => collator.compare(a.normalized_text, b.normalized_text),
  category: (a, b) => collator.compare(a.category, b.category),
  occurrences: (a, b) => a.occurrence_count - b.occurrence_count,
  documents: (a, b) => a.document_count - b.document_count,
};

// Rows kept by the filter and the search (lower-cased both sides, not
// trimmed, over the text alone), sorted stably: "desc" negates the
// comparison, so rows that compare equal keep the answer's order either way.
export function visibleRows(
  summary: readonly EntitySummary[],
  search: string,
  filter: string,
  sort: SortOrder,
): EntitySummary[] {
  const needle = search.toLowerCase();
  const kept = summary.filter(
    (s) =>
      (filter === ALL_CATEGORIES || s.category === filter) &&
      (needle === "" || s.normalized_text.toLowerCase().includes(needle)),
  );
  const compare = COMPARE[sort.key];
  return sort.direction === "asc" ? kept.sort(compare) : kept.sort((a, b) => compare(b, a));
}

// A click on a header: the current key flips, another key starts descending.
export function nextSort(current: SortOrder, key: SortKey): SortOrder {
  if (current.key === key) return { key, direction: current.direction === "asc" ? "desc" : "asc" };
  return { key, direction: "desc" };
}

// A click on a chip: selecting the selected category clears the filter.
export function nextFilter(current: string, category: string): string {
  return current === category ? ALL_CATEGORIES : category;
}

export const RECENT_DOCUMENTS = 10;
export const ENTITY_HISTORY_LIMIT = 100;
