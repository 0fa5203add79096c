// The on-device model: its status line, the download with its progress
// bar, the load, and the switch of model detection. A failed download or
// load shows its text in the section until the next attempt; the core
// keeps a detached download's failure in its status.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import {
  CONSOLE_TEXT,
  failureText,
  llmCancelDownload,
  llmDownloadModel,
  llmLoadModel,
  llmSetEnabled,
  llmStatus,
} from "../client/commands";
import { DOT_COLORS, modelFailure, progressPercent, statusLine, type ModelFailure } from "./settingsModel";
import { useLlmStatus } from "./useLlmStatus";

export default function ModelSection() {
  const { t } = useTranslation();
  const { status, apply, refresh } = useLlmStatus();
  const [loadingModel, setLoadingModel] = useState(false);
  const [failure, setFailure] = useState<ModelFailure | null>(null);
  // The core's download failure belongs to an attempt the user has moved past.
  const [coreErrorPassed, setCoreErrorPassed] = useState(false);

  const download = () => {
    setFailure(null);
    setCoreErrorPassed(true);
    llmDownloadModel().then(
      () => {
        // The core clears its record before it answers: what it says from
        // now on is about this download. It marks the download before it
        // answers too, so this status starts the polling.
        setCoreErrorPassed(false);
        return llmStatus().then(apply, (err) => console.error(CONSOLE_TEXT.download, err));
      },
      (err) => {
        console.error(CONSOLE_TEXT.download, err);
        setFailure({ key: "settings.aiDownloadFailed", error: failureText(err) });
      },
    );
  };
  // The core ends the download at its next progress report; the polling
  // then sees it stopped. Its own record of the cancel is not shown as a failure.
  const cancel = () => {
    setCoreErrorPassed(true);
    llmCancelDownload().then(
      () => {
        setFailure({ key: "settings.aiDownloadCancelled", error: "" });
        return refresh();
      },
      (err) => {
        console.error(CONSOLE_TEXT.download, err);
        setFailure({ key: "settings.aiDownloadFailed", error: failureText(err) });
      },
    );
  };
  const load = () => {
    setFailure(null);
    setCoreErrorPassed(true);
    setLoadingModel(true);
    llmLoadModel()
      .then(
        () => refresh(),
        (err) => {
          console.error(CONSOLE_TEXT.load, err);
          setFailure({ key: "settings.aiLoadFailed", error: failureText(err) });
          // A file the core could not read is gone now: the status says so.
          return refresh();
        },
      )
      .finally(() => setLoadingModel(false));
  };
  const toggle = (enabled: boolean) => {
    llmSetEnabled(enabled).then(
      () => refresh(),
      (err) => console.error(CONSOLE_TEXT.toggle, err),
    );
  };

  const line = status && statusLine(status);
  const shownFailure = modelFailure(failure, status, coreErrorPassed);
  return (
    <section className="settings-section settings-section-spaced">
      <h2 className="settings-heading">{t("settings.aiDetection")}</h2>
      <div className="settings-card settings-rows" data-testid="settings-model">
        <p className="settings-text">{t("settings.aiDetectionDesc")}</p>
        {line && (
          <div className="settings-status" data-testid="settings-model-status" data-dot={line.dot}>
            <span className="settings-status-dot" style={{ backgroundColor: DOT_COLORS[line.dot] }} />
            <span className="settings-status-text">
              {t(line.key)}
              {line.device !== undefined && ` (${line.device})`}
            </span>
          </div>
        )}
        {status?.downloading && (
          <div className="settings-controls">
            <div className="settings-progress" data-testid="settings-model-progress">
              <div className="settings-progress-fill" style={{ width: `${progressPercent(status.downloadProgress)}%` }} />
            </div>
            <button type="button" className="settings-button" data-testid="settings-download-cancel" onClick={cancel}>
              {t("settings.aiCancelDownload")}
            </button>
          </div>
        )}
        {shownFailure && (
          <p className="settings-error" role="alert" data-testid="settings-model-error">
            {t(shownFailure.key, { error: shownFailure.error })}
          </p>
        )}
        {status && (
          <div className="settings-controls">
            {!status.available && !status.downloading && (
              <button type="button" className="settings-button" data-testid="settings-download" onClick={download}>
                {t("settings.aiDownloadModel")}
              </button>
            )}
            {status.available && !status.loaded && !loadingModel && (
              <button type="button" className="settings-button" data-testid="settings-load" onClick={load}>
                {t("settings.aiLoadModel")}
              </button>
            )}
            {loadingModel && (
              <span className="settings-loading-model" data-testid="settings-loading-model">
                Loading model...
              </span>
            )}
          </div>
        )}
        {status?.loaded && (
          <label className="settings-toggle">
            <input
              type="checkbox"
              className="settings-checkbox"
              data-testid="settings-model-enabled"
              checked={status.enabled}
              onChange={(e) => toggle(e.target.checked)}
            />
            <span>{t("settings.aiDetectionToggle")}</span>
          </label>
        )}
      </div>
    </section>
  );
}
