// The runtime's presenter window (open, fullscreen) and the session's start, stop and export.
import { StudioApi } from "../../../api/studio-api";
import { presenterWindowStore } from "../../../store/presenter-window";
import { studioStore } from "../../../store/studio-store";
import { gatewayFleetSlice } from "../slice";
import { errorText, type FleetCore } from "./runtime-core";

export function presenterOperations(rt: FleetCore) {
  async function openPresenter(): Promise<boolean> {
    rt.ui.setState((s) => ({ presenter: { ...s.presenter, state: "opening", error: null } }));
    let timer: ReturnType<typeof setTimeout> | undefined;
    const limit = new Promise<never>((_, reject) => {
      timer = setTimeout(
        () =>
          reject(
            new Error(
              "Opening the presenter window timed out. Check the desktop shell's logs and whether a presenter window is already open.",
            ),
          ),
        8000,
      );
    });
    try {
      await Promise.race([StudioApi.presenterWindowOpen(), limit]);
      presenterWindowStore.setState({ shown: true });
      rt.ui.setState((s) => ({ presenter: { ...s.presenter, state: "opened" } }));
      return true;
    } catch (error) {
      rt.ui.setState((s) => ({ presenter: { ...s.presenter, state: "error", error: errorText(error) } }));
      return false;
    } finally {
      clearTimeout(timer);
    }
  }

  async function togglePresenterFullscreen(): Promise<void> {
    rt.ui.setState((s) => ({ presenter: { ...s.presenter, error: null, switching: true } }));
    try {
      if (!presenterWindowStore.getState().shown) {
        await StudioApi.presenterWindowOpen();
        rt.ui.setState((s) => ({ presenter: { ...s.presenter, state: "opened" } }));
      }
      const { fullscreen } = await StudioApi.presenterWindowToggleFullscreen();
      presenterWindowStore.setState({ shown: true, fullscreen });
      rt.ui.setState((s) => ({ presenter: { ...s.presenter, state: "opened", fullscreen } }));
    } catch (error) {
      rt.ui.setState((s) => ({ presenter: { ...s.presenter, state: "error", error: errorText(error) } }));
    } finally {
      rt.ui.setState((s) => ({ presenter: { ...s.presenter, switching: false } }));
    }
  }

  async function exitPresenterFullscreen(): Promise<void> {
    try {
      const { fullscreen } = await StudioApi.presenterWindowSetFullscreen(false);
      presenterWindowStore.setState({ shown: true, fullscreen });
      rt.ui.setState((s) => ({ presenter: { ...s.presenter, fullscreen } }));
    } catch (error) {
      rt.ui.setState((s) => ({ presenter: { ...s.presenter, error: errorText(error) } }));
    }
  }

  async function sessionAction(which: "start" | "stop" | "export", run: () => Promise<string>, failure: string) {
    rt.ui.setState((s) => ({ sessionBusy: { ...s.sessionBusy, [which]: true } }));
    const log = studioStore.getState().appendLog;
    try {
      log("info", await run());
      await rt.refreshFleet();
    } catch (error) {
      log("error", `${failure}: ${errorText(error)}`);
    } finally {
      rt.ui.setState((s) => ({ sessionBusy: { ...s.sessionBusy, [which]: false } }));
    }
  }

  function startSession() {
    const name = rt.ui.getState().sessionName;
    return sessionAction(
      "start",
      async () => {
        await StudioApi.startSessionWithEvent(name);
        return `firmware session started: ${name}`;
      },
      "firmware session start failed",
    );
  }

  function stopSession() {
    return sessionAction(
      "stop",
      async () => {
        await StudioApi.stopSessionWithEvent();
        return "firmware session stopped";
      },
      "firmware session stop failed",
    );
  }

  function exportSession() {
    return sessionAction(
      "export",
      async () => {
        const result = await StudioApi.exportCurrentSession();
        const dir = result.export_dir ?? null;
        gatewayFleetSlice.getState().setFirmwareExportDir(dir);
        return `firmware session exported to ${dir ?? "<unknown>"}`;
      },
      "firmware export failed",
    );
  }

  return {
    openPresenter,
    togglePresenterFullscreen,
    exitPresenterFullscreen,
    startSession,
    stopSession,
    exportSession,
  };
}
