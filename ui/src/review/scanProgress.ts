// The scanning indicator's text: the scan's page and, while the entity model
// runs, its phase.
import type { ScanProgress } from "./scanRegistry";

export function scan_progress_text(scanning: string, progress: ScanProgress | null, modelPhase: string | null): string {
  if (!progress) return scanning;
  let inner = `${progress.page + 1}/${progress.totalPages}`;
  if (progress.llmActive) inner += modelPhase !== null ? ` \u00b7 AI: ${modelPhase}` : " \u00b7 AI";
  return `${scanning} (${inner})`;
}
