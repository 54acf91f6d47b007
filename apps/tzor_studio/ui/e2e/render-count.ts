// Counts the components React renders in a page, from the developer tools hook that React calls
// on every commit, production builds included: per render, the component's name and the keys of
// the elements it stands in (outermost first), so a test can tell which device's row drew. The
// page needs unminified component names: pages mounted by mountTool/mountComponent have them,
// the built coordinator page is bundled again below for the purpose.
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { build } from "esbuild";
import type { Page } from "playwright-core";
import { distDir } from "./harness";
import type { StubApi } from "./stub-api";

export interface Render {
  name: string;
  keys: string[];
}

// Installed before React loads. A fiber drew in a commit when it carries the "performed work"
// flag; a subtree React did not visit keeps the child list of its last commit and is skipped,
// since its fibers still carry the flags of that commit.
const INSTALL = `(() => {
  const renders = [];
  window.__renders = renders;
  // The bundler may suffix a name with a number where two modules declare the same one.
  const plain = (name) => (name ? name.replace(/\\d+$/, "") : "(anonymous)");
  const nameOf = (fiber) => {
    const type = fiber.type;
    if (typeof type === "function") return plain(type.displayName || type.name);
    if (type && typeof type === "object") {
      const inner = type.render || type.type;
      return plain(type.displayName || (inner && (inner.displayName || inner.name)));
    }
    return null;
  };
  // Function, class, indeterminate, forward-ref and simple memo components; a memo with its own
  // comparison renders through its inner function's fiber.
  const COMPONENT = new Set([0, 1, 2, 11, 15]);
  const walk = (first, keys) => {
    for (let fiber = first; fiber !== null; fiber = fiber.sibling) {
      const own = fiber.key === null ? keys : keys.concat(String(fiber.key));
      if (COMPONENT.has(fiber.tag) && (fiber.flags & 1) !== 0) renders.push({ name: nameOf(fiber), keys: own });
      const visited = fiber.alternate === null || fiber.child !== fiber.alternate.child;
      if (fiber.child !== null && visited) walk(fiber.child, own);
    }
  };
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    isDisabled: false,
    renderers: new Map(),
    inject: (renderer) => { window.__REACT_DEVTOOLS_GLOBAL_HOOK__.renderers.set(1, renderer); return 1; },
    onCommitFiberRoot: (_id, root) => walk(root.current.child, []),
    onCommitFiberUnmount: () => undefined,
    onPostCommitFiberRoot: () => undefined,
    onScheduleFiberRoot: () => undefined,
    checkDCE: () => undefined,
  };
})();`;

export async function countRenders(page: Page): Promise<void> {
  await page.addInitScript(INSTALL);
}

// The renders since the last call (or since the page loaded); the list starts over.
export async function takeRenders(page: Page): Promise<Render[]> {
  return page.evaluate(() => {
    const list = (window as unknown as { __renders: Render[] }).__renders;
    return list.splice(0, list.length);
  });
}

// Lets React's scheduler finish what is due, then takes the renders. The scheduler yields through
// message-channel tasks, which a paused page clock does not hold back (timers and frames it does),
// so a few such turns queued behind its own are enough.
export async function settledRenders(page: Page): Promise<Render[]> {
  await page.evaluate(async () => {
    for (let turn = 0; turn < 20; turn += 1) {
      await new Promise<void>((done) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => done();
        channel.port2.postMessage(0);
      });
    }
  });
  return takeRenders(page);
}

// The renders inside the element keyed `key` (a device id) of a list, by component name.
export function rendersUnder(renders: readonly Render[], key: string): string[] {
  return renders.filter((r) => r.keys.includes(key)).map((r) => r.name);
}

const ui = resolve(__dirname, "..");

// The coordinator page as the API serves it, with its script bundled unminified, at
// `/counted/coordinator` of the stub; its style sheets are the built page's.
export async function serveCountedCoordinator(stub: StubApi): Promise<string> {
  const out = await build({
    entryPoints: [join(ui, "src", "coordinator", "main.tsx")],
    bundle: true,
    format: "iife",
    write: false,
    target: "es2020",
    jsx: "automatic",
    define: { "process.env.NODE_ENV": '"production"' },
    loader: { ".css": "empty", ".png": "dataurl", ".webp": "dataurl", ".svg": "dataurl" },
  });
  const html = readFileSync(join(distDir, "coordinator.html"), "utf8")
    .replace(/<script type="module"[^>]*><\/script>/, "")
    .replace(/<link rel="modulepreload"[^>]*>/g, "")
    .replace("</body>", '<script src="/counted/coordinator.js"></script></body>');
  stub.answer("GET", "/counted/coordinator.js", {
    body: out.outputFiles[0].text,
    headers: { "Content-Type": "text/javascript" },
  });
  stub.answer("GET", "/counted/coordinator", { body: html, headers: { "Content-Type": "text/html; charset=utf-8" } });
  return `${stub.url}/counted/coordinator`;
}
