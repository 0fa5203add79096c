// The first screen: drop a PDF or DOCX on the window, or click the drop
// area to choose one (the system dialog in a wide window, the browser's
// picker in a narrow one and on the loopback host, which has no dialog).
// A file known by its path goes to the core by path, any other by content.
// Once stored, the document opens for review.
import { useEffect, useRef, useState, type ChangeEvent } from "react";
import { useTranslation } from "react-i18next";
import * as commands from "../client/commands";
import { hasFileDialog, open as openDialog } from "../client/dialog";
import { onDragDropEvent } from "../client/dragdrop";
import { UploadIcon } from "../shell/icons";
import { isNarrowNow } from "../shell/narrowWindow";
import { reportReady } from "../shell/ready";
import { useDocumentLoader } from "./documentLoader";
import { baseName, droppedFile, droppedPath, extensionOf, PICKER_TYPES, refusalKey, toBase64 } from "./upload";
import "./UploadView.css";

export interface UploadViewProps {
  onDocumentReady: (id: string, fileType: string) => void;
}

export const DIALOG_OPTIONS = { multiple: false, filters: [{ name: "Documents", extensions: ["pdf", "docx"] }] };

export default function UploadView({ onDocumentReady }: UploadViewProps) {
  const { t } = useTranslation();
  const loader = useDocumentLoader();
  const [dragOver, setDragOver] = useState(false);
  const [byteBusy, setByteBusy] = useState(false);
  const [byteError, setByteError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  // The latest callbacks, so the drop subscription is made once per showing.
  const ready = useRef(onDocumentReady);
  ready.current = onDocumentReady;
  const { upload } = loader;

  const uploadByPath = useRef(async (path: string) => {
    const type = extensionOf(path) || "pdf";
    const id = await upload(path, 0);
    if (id) ready.current(id, type);
  }).current;

  const uploadContent = useRef(async (file: File, type: string) => {
    setByteBusy(true);
    setByteError(null);
    try {
      const data = toBase64(new Uint8Array(await file.arrayBuffer()));
      const id = await commands.uploadDocumentBytes(baseName(file.name), data);
      await commands.getDocument(id);
      ready.current(id, type);
    } catch (err) {
      setByteError(commands.failureText(err));
    } finally {
      setByteBusy(false);
    }
  }).current;

  useEffect(() => {
    let wanted = true;
    let off: (() => void) | null = null;
    onDragDropEvent(({ payload }) => {
      if (payload.type === "enter" || payload.type === "over") setDragOver(true);
      else if (payload.type === "leave") setDragOver(false);
      else {
        setDragOver(false);
        const file = droppedFile(payload.files ?? []);
        const path = droppedPath(payload.paths);
        if (file) void uploadContent(file, extensionOf(file.name));
        else if (path) void uploadByPath(path);
      }
    }).then(
      (unlisten) => {
        if (!wanted) return unlisten();
        off = unlisten;
        reportReady();
      },
      (err) => console.error("[Tarnel] drag and drop unavailable:", err),
    );
    return () => {
      wanted = false;
      off?.();
    };
  }, [uploadByPath, uploadContent]);

  const onClick = async () => {
    if (isNarrowNow() || !hasFileDialog()) {
      input.current?.click();
      return;
    }
    let chosen: string | string[] | null;
    try {
      chosen = await openDialog(DIALOG_OPTIONS);
    } catch (err) {
      console.error("[Tarnel] file dialog failed:", err);
      return;
    }
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (path) await uploadByPath(path);
  };

  const onPicked = async (e: ChangeEvent<HTMLInputElement>) => {
    const field = e.currentTarget;
    const file = field.files?.[0];
    if (!file) return;
    const type = extensionOf(file.name);
    if (!PICKER_TYPES.has(type)) return;
    try {
      await uploadContent(file, type);
    } finally {
      field.value = "";
    }
  };

  const busy = loader.loading || byteBusy;
  const error = loader.error ?? byteError;
  const refusal = error === null ? null : refusalKey(error);

  return (
    <div className="upload bg-content" data-testid="upload-view">
      <div className="upload-column">
        <h1 className="upload-title">{t("dashboard.title")}</h1>
        <p className="upload-subtitle">{t("dashboard.subtitle")}</p>
        <input
          ref={input}
          type="file"
          accept=".pdf,.docx,.doc"
          className="upload-input"
          data-testid="upload-input"
          onChange={onPicked}
        />
        <div
          role="button"
          tabIndex={0}
          className={`upload-drop${dragOver ? " upload-drop-over" : ""}`}
          data-testid="upload-drop"
          onClick={onClick}
          onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && (e.preventDefault(), void onClick())}
        >
          {busy ? (
            <div className="upload-stack">
              <div className="upload-spinner" data-testid="upload-spinner" />
              <p className="upload-processing" data-testid="upload-processing">
                {t("dashboard.processing")}
              </p>
            </div>
          ) : (
            <div className="upload-stack">
              <UploadIcon className="upload-icon" strokeWidth={1.5} size={48} />
              <p className="upload-prompt upload-wide-only">{t("dashboard.dropPrompt")}</p>
              <p className="upload-prompt upload-narrow-only">{t("dashboard.tapToSelect", "Tap to select a file")}</p>
              <p className="upload-formats">{t("dashboard.supportedFormats")}</p>
            </div>
          )}
        </div>
        {error !== null && (
          <div className="upload-error" role="alert" data-testid="upload-error">
            {refusal ? t(refusal) : error}
          </div>
        )}
      </div>
    </div>
  );
}
