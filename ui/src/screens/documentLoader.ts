// One document record with its loading and error state: the upload screen
// uploads by path through it, the viewer loads its record through it. The
// two operations keep their identity for the holder's life.
import { useCallback, useMemo, useState } from "react";
import * as commands from "../client/commands";
import type { Document } from "../client/commands";

export interface DocumentLoader {
  document: Document | null;
  loading: boolean;
  error: string | null;
  upload: (filePath: string, pageCount: number) => Promise<string | null>;
  loadDocument: (id: string) => Promise<void>;
}

export function useDocumentLoader(): DocumentLoader {
  const [document, setDocument] = useState<Document | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const upload = useCallback(async (filePath: string, pageCount: number) => {
    setLoading(true);
    setError(null);
    try {
      const id = await commands.uploadDocument(filePath, pageCount);
      setDocument(await commands.getDocument(id));
      return id;
    } catch (err) {
      setError(commands.failureText(err));
      return null;
    } finally {
      setLoading(false);
    }
  }, []);

  const loadDocument = useCallback(async (id: string) => {
    setLoading(true);
    setError(null);
    try {
      setDocument(await commands.getDocument(id));
    } catch (err) {
      setError(commands.failureText(err));
    } finally {
      setLoading(false);
    }
  }, []);

  return useMemo(() => ({ document, loading, error, upload, loadDocument }), [document, loading, error, upload, loadDocument]);
}
