// One engine link, one set of engine operations and one stream feed for the page's lifetime.
import { startTransition } from "react";
import { isDesktopShell } from "../bridge";
import { StudioApi } from "../api/studio-api";
import { studioStore } from "../store/studio-store";
import { createEngineOps, type EngineOps } from "./engine-ops";
import { createRpcLink, type RpcLink, type SocketLike } from "./rpc-link";
import { createStreamFeed, type FeedEnvironment } from "./stream-feed";

export interface EngineContext {
  link: RpcLink;
  ops: EngineOps;
  dispose(): void;
}

// The page's display frames, visibility and React's low-priority updates, as the feed uses them.
export function browserFeedEnvironment(): FeedEnvironment {
  return {
    isHidden: () => document.visibilityState === "hidden",
    requestFrame: (cb) => requestAnimationFrame(cb),
    cancelFrame: (h) => cancelAnimationFrame(h as number),
    onVisibilityChange: (cb) => {
      document.addEventListener("visibilitychange", cb);
      return () => document.removeEventListener("visibilitychange", cb);
    },
    lowPriority: (update) => startTransition(update),
  };
}

let shared: EngineContext | null = null;

export function engineContext(): EngineContext {
  if (shared) return shared;
  const link = createRpcLink((url) => new WebSocket(url) as unknown as SocketLike);
  const ops = createEngineOps({ link, api: StudioApi, store: () => studioStore.getState(), isDesktop: isDesktopShell });
  const feed = createStreamFeed(link, () => studioStore.getState(), browserFeedEnvironment());
  shared = {
    link,
    ops,
    dispose() {
      feed.dispose();
    },
  };
  return shared;
}
