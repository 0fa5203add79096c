// The scrolling list of the review sidebar: the groups with their rows, of
// which only the lines near the visible part are drawn, each group as one
// section at its place holding its header and its drawn rows. A finding
// selected elsewhere (a highlight on a page) is scrolled into view. The list
// scrolls itself in the wide column and inside the bottom sheet's body in the
// narrow form. A decision on a finding keeps the lines, so the list neither
// lays itself out again nor draws more than the rows that changed.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";
import type { Redaction } from "../client/commands";
import { scrolling_ancestor } from "./pageVisibility";
import RedactionGroup, { type GroupRow, type RowHandlers } from "./RedactionGroup";
import { list_lines, same_lines, type FindingGroup, type ListLines } from "./sidebarModel";

export interface SidebarListProps extends RowHandlers {
  groups: FindingGroup<Redaction>[];
  selectedId: string | null;
  editingId: string | null;
  editText: string;
  onApproveGroup: (category: string) => void;
}

// Sizes before a line is measured: a header and a row of two lines.
const HEADER_PX = 34;
const ROW_PX = 58;
// Lines drawn beyond each edge of the visible part.
const OVERSCAN = 12;

export default function SidebarList({ groups, selectedId, editingId, editText, onApproveGroup, ...handlers }: SidebarListProps) {
  const listRef = useRef<HTMLDivElement>(null);
  const [scroller, setScroller] = useState<HTMLElement | null>(null);
  const [margin, setMargin] = useState(0);
  const held = useRef<{ groups: FindingGroup<Redaction>[]; lines: ListLines } | null>(null);
  const { lines, headers, lineOf } = useMemo(() => {
    if (!held.current || !same_lines(held.current.groups, groups)) held.current = { groups, lines: list_lines(groups) };
    else held.current.groups = groups;
    return held.current.lines;
  }, [groups]);

  // The element that scrolls, and where the list starts in its content (the
  // sheet's body scrolls the sidebar's header too).
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list) return;
    const el = (scrolling_ancestor(list) as HTMLElement | null) ?? list;
    if (el !== scroller) setScroller(el);
    const at = el === list ? 0 : list.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop;
    if (Math.abs(at - margin) >= 1) setMargin(at);
  });

  // The header of the group at the top is always drawn, so its section starts there.
  const rangeExtractor = useCallback(
    (range: Range) => {
      const shown = defaultRangeExtractor(range);
      const first = lines[shown[0]];
      if (first && first.kind === "row" && headers[first.group] !== undefined) shown.unshift(headers[first.group]);
      return shown;
    },
    [lines, headers],
  );

  const estimateSize = useCallback((i: number) => (lines[i]?.kind === "header" ? HEADER_PX : ROW_PX), [lines]);
  const getItemKey = useCallback((i: number) => lines[i]?.key ?? i, [lines]);
  const virtualizer = useVirtualizer({
    count: lines.length,
    getScrollElement: () => scroller,
    estimateSize,
    getItemKey,
    overscan: OVERSCAN,
    scrollMargin: margin,
    rangeExtractor,
  });

  const selectedLine = selectedId === null ? undefined : lineOf.get(selectedId);
  useEffect(() => {
    if (selectedLine !== undefined) virtualizer.scrollToIndex(selectedLine, { align: "auto" });
  }, [selectedLine, virtualizer]);

  // The drawn lines by group, each group placed from its header's measurement.
  const cache = virtualizer.measurementsCache;
  const sections: { group: number; top: number; height: number; rows: GroupRow[] }[] = [];
  for (const item of virtualizer.getVirtualItems()) {
    const line = lines[item.index];
    if (!line) continue;
    let section = sections[sections.length - 1];
    if (!section || section.group !== line.group) {
      const head = cache[headers[line.group]];
      const lastRow = cache[headers[line.group] + groups[line.group].rows.length];
      if (!head || !lastRow) continue;
      section = { group: line.group, top: head.start - margin, height: lastRow.end - head.start, rows: [] };
      sections.push(section);
    }
    if (line.kind === "row") section.rows.push({ redaction: groups[line.group].rows[line.row], index: item.index, top: item.start - margin - section.top });
  }

  return (
    <div ref={listRef} className="sidebar-list">
      <div className="sidebar-list-body" style={{ height: virtualizer.getTotalSize() }}>
        {sections.map((s) => {
          const g = groups[s.group];
          return (
            <RedactionGroup
              key={g.category}
              category={g.category}
              count={g.rows.length}
              top={s.top}
              height={s.height}
              headerIndex={headers[s.group]}
              rows={s.rows}
              measure={virtualizer.measureElement}
              selectedId={selectedId}
              editingId={editingId}
              editText={editText}
              onApproveGroup={onApproveGroup}
              {...handlers}
            />
          );
        })}
      </div>
    </div>
  );
}
