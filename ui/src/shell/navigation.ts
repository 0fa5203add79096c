// The five screens and their navigation items, in navigation order.
import { HistoryIcon, LockIcon, ReviewIcon, SettingsIcon, UploadIcon, type IconProps } from "./icons";
import type { ComponentType } from "react";

export type ViewId = "upload" | "review" | "history" | "entities" | "settings";

export interface NavItem {
  id: ViewId;
  label: string;
  Icon: ComponentType<IconProps>;
}

export const NAV_ITEMS: NavItem[] = [
  { id: "upload", label: "nav.upload", Icon: UploadIcon },
  { id: "review", label: "nav.review", Icon: ReviewIcon },
  { id: "history", label: "nav.history", Icon: HistoryIcon },
  { id: "entities", label: "nav.entities", Icon: LockIcon },
  { id: "settings", label: "nav.settings", Icon: SettingsIcon },
];

// Only the review item is ever disabled: until a document has been opened.
export const isDisabled = (id: ViewId, currentDocumentId: string | null) => id === "review" && !currentDocumentId;
