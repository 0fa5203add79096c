// The history screen's list: one load per search text, the empty text
// listing the newest documents and any other text searched exactly as
// typed. Loads overlap freely; only the answer of the load for the current
// text is applied, and the loading flag falls with that answer, so the list
// that stays always belongs to what the field holds.
import { useCallback, useEffect, useState } from "react";
import { CONSOLE_TEXT, getHistory, searchHistory, type Document } from "../client/commands";

export const HISTORY_LIMIT = 50;

export function loadHistory(search: string): Promise<Document[]> {
  return search === "" ? getHistory(0, HISTORY_LIMIT) : searchHistory(search);
}

export function useHistoryList(search: string) {
  const [documents, setDocuments] = useState<Document[]>([]);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    // A later text (or leaving the screen) makes this load's answer stale.
    let current = true;
    setLoading(true);
    loadHistory(search).then(
      (list) => {
        if (!current) return;
        setDocuments(list);
        setLoading(false);
      },
      (err) => {
        console.error(CONSOLE_TEXT.loadHistory, err);
        if (current) setLoading(false);
      },
    );
    return () => {
      current = false;
    };
  }, [search]);

  // Only the deleted row goes; the list is not loaded again.
  const removeDocument = useCallback((id: string) => {
    setDocuments((list) => list.filter((d) => d.id !== id));
  }, []);

  return { documents, loading, removeDocument };
}
