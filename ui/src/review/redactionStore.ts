// The findings of the document under review and the selected one, shared
// by the viewer and the sidebar. Every change goes to the core first; the
// list changes locally only once the core has stored it. A reload answer
// that is not the latest one asked for (an earlier document's, say) is
// dropped, so the list always ends with the current document's findings;
// and a list is only ever shown for the document it was read for.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import * as commands from "../client/commands";
import type { Redaction } from "../client/commands";

export interface RedactionStore {
  redactions: Redaction[];
  loading: boolean;
  selectedId: string | null;
  setSelectedId: (id: string | null) => void;
  reload: () => Promise<void>;
  updateRedaction: (id: string, status: string, replacement?: string) => Promise<void>;
  bulkApprove: (category?: string) => Promise<void>;
}

/** The list with the one row `id` changed; every other row keeps its record, so what shows it need not draw again. */
export function applyUpdate(list: Redaction[], id: string, status: string, replacement?: string): Redaction[] {
  const i = list.findIndex((r) => r.id === id);
  if (i < 0) return list;
  const next = list.slice();
  next[i] = replacement === undefined ? { ...list[i], status } : { ...list[i], status, replacement };
  return next;
}

export function applyBulkApprove(list: Redaction[], category?: string): Redaction[] {
  return list.map((r) =>
    r.status === "pending" && (category === undefined || r.category === category) ? { ...r, status: "approved" } : r,
  );
}

const EMPTY: Redaction[] = [];

export function useRedactionStore(documentId: string | null): RedactionStore {
  const [held, setHeld] = useState<{ documentId: string | null; list: Redaction[] }>({ documentId: null, list: [] });
  const [loading, setLoading] = useState(false);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const current = useRef(documentId);
  current.current = documentId;
  const latest = useRef(0);

  const reload = useCallback(async () => {
    const id = current.current;
    if (!id) return;
    const ticket = ++latest.current;
    setLoading(true);
    try {
      const list = await commands.getRedactions(id);
      if (ticket === latest.current) setHeld({ documentId: id, list });
    } catch (err) {
      console.error(commands.CONSOLE_TEXT.loadRedactions, err);
    } finally {
      if (ticket === latest.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    void reload();
  }, [documentId, reload]);

  const updateRedaction = useCallback(async (id: string, status: string, replacement?: string) => {
    await commands.updateRedaction(id, status, replacement);
    setHeld((h) => ({ ...h, list: applyUpdate(h.list, id, status, replacement) }));
  }, []);

  const bulkApprove = useCallback(async (category?: string) => {
    const id = current.current;
    if (!id) return;
    await commands.bulkApprove(id, category);
    // Applied only to the document it was sent for.
    setHeld((h) => (h.documentId === id ? { ...h, list: applyBulkApprove(h.list, category) } : h));
  }, []);

  const redactions = held.documentId === documentId ? held.list : EMPTY;
  return useMemo(
    () => ({ redactions, loading, selectedId, setSelectedId, reload, updateRedaction, bulkApprove }),
    [redactions, loading, selectedId, reload, updateRedaction, bulkApprove],
  );
}
