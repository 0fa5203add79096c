// The model status as the settings screen knows it: asked on mounting and
// after each action, and every second while the last answer reports a
// download. One polling timer at most, ended with the view; answers that
// arrive after the view is gone are dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { CONSOLE_TEXT, llmStatus, type LlmStatus } from "../client/commands";
import { POLL_INTERVAL_MS } from "./settingsModel";

export function useLlmStatus() {
  const [status, setStatus] = useState<LlmStatus | null>(null);
  const alive = useRef(false);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const apply = useCallback((s: LlmStatus) => {
    if (alive.current) setStatus(s);
  }, []);

  // Never rejects: a failure is a console warning and keeps the status.
  const refresh = useCallback(
    () =>
      llmStatus().then(apply, (err) => {
        console.warn(CONSOLE_TEXT.llmStatus, err);
      }),
    [apply],
  );

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const downloading = status?.downloading === true;
  useEffect(() => {
    if (!downloading) return;
    const timer = setInterval(() => void refresh(), POLL_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [downloading, refresh]);

  return { status, apply, refresh };
}
