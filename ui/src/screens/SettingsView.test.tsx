import { act, StrictMode } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../client/bridge";
import type { LlmStatus } from "../client/commands";
import { createI18n } from "../i18n";
import { deferred, fakeCore, flush, mount } from "../test/render";
import { clearAllData } from "./DataRetentionSection";
import { readRedactionStyle, REDACTION_STYLE_KEY, statusLine, progressPercent } from "./settingsModel";
import SettingsView from "./SettingsView";

const status = (over: Partial<LlmStatus> = {}): LlmStatus => ({
  available: false,
  enabled: false,
  downloading: false,
  downloadProgress: 0,
  loaded: false,
  device: "N/A",
  ...over,
});

beforeAll(() => createI18n());
beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("tarnel-language", "en");
});
afterEach(() => {
  setTransport(null);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const q = (el: HTMLElement, id: string) => el.querySelector(`[data-testid=${id}]`) as HTMLElement | null;

describe("model status line", () => {
  it("takes the first condition that holds", () => {
    const cases: [Partial<LlmStatus>, string, string, string?][] = [
      [{}, "grey", "settings.aiModelNotDownloaded"],
      [{ downloading: true }, "grey", "settings.aiModelDownloading"],
      [{ available: true }, "yellow", "settings.aiModelReady"],
      [{ available: true, downloading: true }, "yellow", "settings.aiModelDownloading"],
      [{ available: true, loaded: true, device: "CPU" }, "green", "settings.aiModelLoaded", "CPU"],
      [{ loaded: true, downloading: true, device: "CPU" }, "green", "settings.aiModelLoaded", "CPU"],
    ];
    for (const [over, dot, key, device] of cases) expect(statusLine(status(over)), JSON.stringify(over)).toEqual({ dot, key, device });
    expect([0, 0.02, 0.05, 0.1, 1, 1.7, Number.NaN].map(progressPercent)).toEqual([0, 2, 5, 10, 100, 100, 0]);
  });
});

describe("settings screen", () => {
  it("shows each state of the model section", async () => {
    const cases: [Partial<LlmStatus>, string, string[]][] = [
      [{}, "Model not downloaded", ["settings-download"]],
      [{ downloading: true, downloadProgress: 0.05 }, "Downloading model...", ["settings-model-progress"]],
      [{ available: true }, "Model ready", ["settings-load"]],
      [{ available: true, loaded: true, enabled: true, device: "CPU" }, "Model loaded and active (CPU)", ["settings-model-enabled"]],
    ];
    const all = ["settings-download", "settings-load", "settings-model-progress", "settings-model-enabled"];
    for (const [over, text, present] of cases) {
      fakeCore(() => status(over));
      const m = await mount(<SettingsView />);
      await flush();
      expect(q(m.container, "settings-model-status")!.textContent).toBe(text);
      for (const id of all) expect(Boolean(q(m.container, id)), `${text} ${id}`).toBe(present.includes(id));
      if (over.downloading) expect((q(m.container, "settings-model-progress")!.firstChild as HTMLElement).style.width).toBe("5%");
      await m.unmount();
    }
  });

  it("polls once a second while a download runs, with one timer, and stops with the download or the view", async () => {
    vi.useFakeTimers();
    let answer = status({ downloading: true });
    const calls = fakeCore(() => answer);
    const polls = () => calls.filter((c) => c.cmd === "llm_status").length;
    const m = await mount(
      <StrictMode>
        <SettingsView />
      </StrictMode>,
    );
    await act(async () => vi.advanceTimersByTimeAsync(0));
    const first = polls();
    await act(async () => vi.advanceTimersByTimeAsync(3000));
    expect(polls() - first).toBe(3);
    answer = status({ available: true });
    await act(async () => vi.advanceTimersByTimeAsync(1000));
    const stopped = polls();
    await act(async () => vi.advanceTimersByTimeAsync(5000));
    expect(polls()).toBe(stopped);
    expect(q(m.container, "settings-model-status")!.textContent).toBe("Model ready");

    // A later status that says downloading (here the one asked after a
    // load) starts a new timer, which ends with the view.
    answer = status({ downloading: true });
    await act(async () => q(m.container, "settings-load")!.click());
    await act(async () => vi.advanceTimersByTimeAsync(2000));
    const running = polls();
    expect(running).toBeGreaterThan(stopped + 1);
    await m.unmount();
    await act(async () => vi.advanceTimersByTimeAsync(5000));
    expect(polls()).toBe(running);
  });

  it("downloads, loads and switches the model, asking the status after each", async () => {
    let answer = status();
    const load = deferred<null>();
    const calls = fakeCore((cmd, args) => {
      if (cmd === "llm_download_model") answer = status({ downloading: true });
      if (cmd === "llm_load_model") return load.promise;
      if (cmd === "llm_set_enabled") answer = { ...answer, enabled: args.enabled as boolean };
      return cmd === "llm_status" ? answer : null;
    });
    const m = await mount(<SettingsView />);
    await flush();
    await act(async () => q(m.container, "settings-download")!.click());
    await flush();
    expect(calls.map((c) => c.cmd)).toEqual(["llm_status", "llm_download_model", "llm_status"]);
    expect(q(m.container, "settings-model-progress")).not.toBeNull();
    answer = status({ available: true });
    await act(async () => new Promise((r) => setTimeout(r, 1100)));
    expect(q(m.container, "settings-model-status")!.textContent).toBe("Model ready");

    await act(async () => q(m.container, "settings-load")!.click());
    expect(q(m.container, "settings-load")).toBeNull();
    expect(q(m.container, "settings-loading-model")!.textContent).toBe("Loading model...");
    answer = status({ available: true, loaded: true, enabled: true, device: "CPU" });
    await act(async () => load.resolve(null));
    await flush();
    expect(q(m.container, "settings-loading-model")).toBeNull();
    expect(q(m.container, "settings-model-status")!.textContent).toBe("Model loaded and active (CPU)");
    const box = q(m.container, "settings-model-enabled") as HTMLInputElement;
    expect(box.checked).toBe(true);
    await act(async () => box.click());
    await flush();
    expect(calls.filter((c) => c.cmd === "llm_set_enabled").map((c) => c.args)).toEqual([{ enabled: false }]);
    expect((q(m.container, "settings-model-enabled") as HTMLInputElement).checked).toBe(false);
    expect(q(m.container, "settings-model-status")!.textContent).toBe("Model loaded and active (CPU)");
    await m.unmount();
  });

  it("logs failed model actions and keeps the status", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    let statusFails = false;
    fakeCore((cmd) => {
      if (cmd === "llm_status" && statusFails) throw "status down";
      if (cmd === "llm_status") return status({ available: true });
      if (cmd === "llm_load_model") throw "GLiNER model file not found. Please download it first.";
      return null;
    });
    const m = await mount(<SettingsView />);
    await flush();
    await act(async () => q(m.container, "settings-load")!.click());
    await flush();
    expect(error).toHaveBeenCalledWith("Load failed:", "GLiNER model file not found. Please download it first.");
    expect(q(m.container, "settings-load")).not.toBeNull();
    await m.unmount();

    statusFails = true;
    const again = await mount(<SettingsView />);
    await flush();
    expect(warn).toHaveBeenCalledWith("Failed to get LLM status:", "status down");
    expect(q(again.container, "settings-model-status")).toBeNull();
    expect(q(again.container, "settings-download")).toBeNull();
    await again.unmount();
  });

  it("shows why a download failed until the next attempt", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const failed = status({ downloadProgress: 0.1, downloadError: "Failed to download model: HTTP status 404 for x" });
    let answer = status({ downloading: true });
    let refuse = false;
    const download = deferred<null>();
    fakeCore((cmd) => {
      if (cmd === "llm_download_model") {
        if (refuse) throw "Download already in progress";
        return download.promise;
      }
      return answer;
    });
    const m = await mount(<SettingsView />);
    await flush();
    expect(q(m.container, "settings-model-error")).toBeNull();
    answer = failed;
    await act(async () => new Promise((r) => setTimeout(r, 1100)));
    expect(q(m.container, "settings-model-status")!.textContent).toBe("Model not downloaded");
    expect(q(m.container, "settings-model-error")!.textContent).toBe(
      "The download failed: Failed to download model: HTTP status 404 for x",
    );
    expect(q(m.container, "settings-model-error")!.getAttribute("role")).toBe("alert");

    // A new attempt hides it at once; the core answers without it from then on.
    await act(async () => q(m.container, "settings-download")!.click());
    expect(q(m.container, "settings-model-error")).toBeNull();
    answer = status({ downloading: true });
    await act(async () => download.resolve(null));
    await flush();
    expect(q(m.container, "settings-model-error")).toBeNull();
    // The same failure again is shown again.
    answer = failed;
    await act(async () => new Promise((r) => setTimeout(r, 1100)));
    expect(q(m.container, "settings-model-error")!.textContent).toContain("HTTP status 404");

    // A download the core refuses shows the refusal.
    refuse = true;
    await act(async () => q(m.container, "settings-download")!.click());
    await flush();
    expect(q(m.container, "settings-model-error")!.textContent).toBe("The download failed: Download already in progress");
    await m.unmount();
  });

  it("cancels a running download from beside its progress and says it was cancelled", async () => {
    let answer = status({ downloading: true, downloadProgress: 0.1 });
    const calls = fakeCore((cmd) => {
      if (cmd === "llm_cancel_download") {
        answer = status({ downloadProgress: 0.1, downloadError: "Download cancelled" });
        return null;
      }
      if (cmd === "llm_download_model") answer = status({ downloading: true });
      return cmd === "llm_status" ? answer : null;
    });
    const m = await mount(<SettingsView />);
    await flush();
    expect(q(m.container, "settings-model-progress")).not.toBeNull();
    expect(q(m.container, "settings-download")).toBeNull();
    const cancel = q(m.container, "settings-download-cancel")!;
    expect(cancel.textContent).toBe("Cancel");
    await act(async () => cancel.click());
    await flush();
    expect(calls.map((c) => c.cmd)).toEqual(["llm_status", "llm_cancel_download", "llm_status"]);
    expect(q(m.container, "settings-model-progress")).toBeNull();
    expect(q(m.container, "settings-download-cancel")).toBeNull();
    expect(q(m.container, "settings-model-error")!.textContent).toBe("The download was cancelled.");
    // A new download can start, and clears the notice.
    expect(q(m.container, "settings-download")).not.toBeNull();
    await act(async () => q(m.container, "settings-download")!.click());
    await flush();
    expect(q(m.container, "settings-model-error")).toBeNull();
    await m.unmount();
  });

  it("shows why a load failed, asks the status again and offers the download when the file went", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let answer = status({ available: true });
    const calls = fakeCore((cmd) => {
      if (cmd === "llm_load_model") {
        answer = status();  // the unreadable file was removed
        throw "Failed to load ONNX model: protobuf parsing failed";
      }
      if (cmd === "llm_download_model") {
        answer = status({ downloading: true });
        return null;
      }
      return answer;
    });
    const m = await mount(<SettingsView />);
    await flush();
    await act(async () => q(m.container, "settings-load")!.click());
    await flush();
    expect(calls.map((c) => c.cmd)).toEqual(["llm_status", "llm_load_model", "llm_status"]);
    expect(q(m.container, "settings-model-error")!.textContent).toBe(
      "The model could not be loaded: Failed to load ONNX model: protobuf parsing failed",
    );
    expect(q(m.container, "settings-model-status")!.textContent).toBe("Model not downloaded");
    expect(q(m.container, "settings-load")).toBeNull();
    await act(async () => q(m.container, "settings-download")!.click());
    await flush();
    expect(q(m.container, "settings-model-error")).toBeNull();
    await m.unmount();
  });

  it("keeps the redaction style in local storage; any other stored value means black bars", async () => {
    const cases: [string | null, string, string][] = [
      [null, "black_bar", "Covers PII with solid black rectangles"],
      ["", "black_bar", "Covers PII with solid black rectangles"],
      ["text_replace", "text_replace", "Replaces PII with category labels like [NAME], [EMAIL]"],
      ["sepia", "black_bar", "Covers PII with solid black rectangles"],
    ];
    fakeCore(() => status());
    for (const [stored, value, desc] of cases) {
      localStorage.removeItem(REDACTION_STYLE_KEY);
      if (stored !== null) localStorage.setItem(REDACTION_STYLE_KEY, stored);
      expect(readRedactionStyle(localStorage)).toBe(value);
      const m = await mount(<SettingsView />);
      expect((q(m.container, "settings-style") as HTMLSelectElement).value).toBe(value);
      expect(q(m.container, "settings-style-desc")!.textContent).toBe(desc);
      await m.unmount();
    }
    const m = await mount(<SettingsView />);
    const select = q(m.container, "settings-style") as HTMLSelectElement;
    await act(async () => {
      select.value = "text_replace";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(localStorage.getItem(REDACTION_STYLE_KEY)).toBe("text_replace");
    await m.unmount();
    const next = await mount(<SettingsView />);
    expect((q(next.container, "settings-style") as HTMLSelectElement).value).toBe("text_replace");
    expect((q(next.container, "settings-jurisdiction") as HTMLSelectElement).value).toBe("global");
    expect(next.container.textContent).toContain("Sensitivity: 50%");
    await next.unmount();
  });
});

describe("clearing all data", () => {
  const texts = { question: "Sure?", title: "Clear", failed: (e: string) => `failed: ${e}` };

  it("asks first, resets only when confirmed, and starts afresh only after the reset", async () => {
    const cases: [boolean, boolean, string[], number][] = [
      [false, false, [], 0],
      [true, false, ["reset_app_data"], 1],
      [true, true, ["reset_app_data"], 0],
    ];
    for (const [confirmed, resetFails, commands, reloads] of cases) {
      const ask = vi.spyOn(window, "confirm").mockReturnValue(confirmed);
      const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
      vi.spyOn(console, "error").mockImplementation(() => {});
      const calls = fakeCore((cmd) => {
        if (cmd === "reset_app_data" && resetFails) throw "DB reset failed: locked";
        return null;
      });
      const reload = vi.fn();
      await clearAllData(texts, reload);
      expect(ask).toHaveBeenCalledWith("Sure?");
      expect(calls.map((c) => c.cmd)).toEqual(commands);
      expect(reload).toHaveBeenCalledTimes(reloads);
      expect(alert.mock.calls).toEqual(resetFails ? [["failed: DB reset failed: locked"]] : []);
      vi.restoreAllMocks();
    }
  });
});
