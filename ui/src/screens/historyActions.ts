// What a history row offers, shared by the table and the cards.
import type { Document } from "../client/commands";

export interface HistoryActions {
  open(doc: Document): void;
  viewClean(doc: Document): void;
  remove(doc: Document): void;
}

// View Clean is offered only for a document with an export path.
export const hasCleanExport = (doc: Pick<Document, "clean_path">) =>
  typeof doc.clean_path === "string" && doc.clean_path !== "";
