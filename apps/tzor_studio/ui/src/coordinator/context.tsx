// The coordinator page's runtime: its records, stores, the live link and recording stream, the
// age ticker and the control client, handed to every route through one context.
import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import {
  defaultGatewayUrl,
  isLinkAddress,
  readConfig,
  readOperator,
  recordingStreamAddress,
  streamAddress,
  writeConfig,
  writeOperator,
  type CoordinatorConfig,
  type OperatorIdentity,
} from "./config";
import { ControlClient, identityOf } from "./control-client";
import { LiveLink, RecordingStream, type StreamSocket } from "./live-link";
import {
  createStores,
  handleControl,
  handleDeviceList,
  handleSnapshot,
  mergeRecording,
  recordNotice,
  type CoordinatorStores,
} from "./stores";
import { newUuid } from "./uuid";
import { usePageVisible } from "../ui/controls";
import { expirePending } from "./board-model";

export interface CoordinatorRuntime {
  stores: CoordinatorStores;
  operator: OperatorIdentity;
  config: CoordinatorConfig;
  setConfig(patch: Partial<CoordinatorConfig>): void;
  // Null while no operator id is set: moves are then refused.
  client: ControlClient | null;
  // Always present: the timer and the health check need no identity.
  gateway: ControlClient;
  linkAddress: string | null;
}

const Ctx = createContext<CoordinatorRuntime | null>(null);

export function useCoordinator(): CoordinatorRuntime {
  const value = useContext(Ctx);
  if (!value) throw new Error("coordinator runtime missing");
  return value;
}

export function useCoordStore<T, S>(
  pick: (r: CoordinatorStores) => import("zustand/vanilla").StoreApi<S>,
  select: (s: S) => T,
): T {
  const { stores } = useCoordinator();
  return useStore(pick(stores), select);
}

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

const createSocket = (url: string): StreamSocket => new WebSocket(url) as unknown as StreamSocket;

function applyTheme(theme: CoordinatorConfig["theme"]): () => void {
  const root = document.documentElement;
  if (theme !== "system") {
    root.dataset.theme = theme;
    return () => undefined;
  }
  const query = window.matchMedia?.("(prefers-color-scheme: dark)");
  const set = () => {
    root.dataset.theme = query?.matches ? "dark" : "light";
  };
  set();
  query?.addEventListener?.("change", set);
  return () => query?.removeEventListener?.("change", set);
}

export function CoordinatorProvider({ children }: { children: ReactNode }) {
  const storesRef = useRef<CoordinatorStores | null>(null);
  storesRef.current ??= createStores();
  const stores = storesRef.current;

  const [operator] = useState<OperatorIdentity>(() => {
    const read = readOperator(storage());
    const value = read.operatorId === "" ? { ...read, operatorId: newUuid() } : read;
    writeOperator(storage(), value);
    return value;
  });
  const [config, setConfigState] = useState<CoordinatorConfig>(() => {
    const value = readConfig(storage(), defaultGatewayUrl(window.location));
    writeConfig(storage(), value);
    return value;
  });
  const setConfig = (patch: Partial<CoordinatorConfig>) =>
    setConfigState((old) => {
      const next = { ...old, ...patch };
      writeConfig(storage(), next);
      return next;
    });

  useEffect(() => applyTheme(config.theme), [config.theme]);

  const valid = isLinkAddress(config.gatewayUrl);
  const gateway = useMemo(
    () => new ControlClient(config.gatewayUrl, identityOf(operator.operatorId, operator.operatorName)),
    [config.gatewayUrl, operator],
  );
  const client = operator.operatorId !== "" ? gateway : null;
  const linkAddress = valid ? streamAddress(config.gatewayUrl) : null;

  // The live link: rebuilt on every change of the operator or the address.
  useEffect(() => {
    if (!valid || operator.operatorId === "" || !linkAddress) return;
    const link = new LiveLink(linkAddress, createSocket, {
      onStatus: (status) => stores.live.setState({ status }),
      onEvent: (at) => stores.live.setState({ lastEventAt: at }),
      onOpen: () => {
        gateway.status().catch(() => undefined);
      },
      onSnapshot: (doc) => {
        if (!handleSnapshot(stores, doc, Date.now())) return;
        gateway
          .deviceList()
          .then((list) => handleDeviceList(stores, list, Date.now()))
          .catch((error: unknown) =>
            recordNotice(stores, `Fallback refresh failed: ${error instanceof Error ? error.message : String(error)}`),
          );
      },
      onControl: (doc) => handleControl(stores, doc),
      warn: (text) => console.warn(text),
    });
    link.start();
    return () => link.stop();
  }, [valid, linkAddress, operator, gateway, stores]);

  // The recording-status stream follows the address too, and does not run without a valid one.
  useEffect(() => {
    if (!valid) return;
    const stream = new RecordingStream(recordingStreamAddress(config.gatewayUrl), createSocket, {
      onMessage: (doc) => mergeRecording(stores, doc.devices),
      warn: (text) => recordNotice(stores, text),
    });
    stream.start();
    return () => stream.stop();
  }, [valid, config.gatewayUrl, stores]);

  // Age ticker (1 s) and the pending-move expiry (500 ms), only while the page is visible.
  const visible = usePageVisible();
  useEffect(() => {
    if (!visible) return;
    const tick = () => {
      const { lastEventAt } = stores.live.getState();
      const now = Date.now();
      stores.live.setState({ lastEventAge: lastEventAt === 0 ? 0 : now - lastEventAt, tickAt: now });
    };
    const expire = () => {
      const board = stores.board.getState();
      const next = expirePending(board, Date.now());
      if (next !== board) stores.board.setState(next);
    };
    tick();
    expire();
    const a = window.setInterval(tick, 1000);
    const b = window.setInterval(expire, 500);
    return () => {
      window.clearInterval(a);
      window.clearInterval(b);
    };
  }, [visible, stores]);

  const runtime: CoordinatorRuntime = { stores, operator, config, setConfig, client, gateway, linkAddress };
  return <Ctx.Provider value={runtime}>{children}</Ctx.Provider>;
}
