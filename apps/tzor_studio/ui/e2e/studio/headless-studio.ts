// The real headless studio for page tests: its listeners on free loopback ports, a scratch data
// folder, the built pages named by TZOR_SPA_DIST_PATH; started, awaited and stopped by the test.
import { spawn, type ChildProcess } from "node:child_process";
import { createSocket } from "node:dgram";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { distDir } from "../harness";

export const STUDIO_APP = process.env.TZOR_STUDIO_APP ?? "";

function freeTcp(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => resolve(port));
    });
  });
}

function freeUdp(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createSocket("udp4");
    s.once("error", reject);
    s.bind(0, "127.0.0.1", () => {
      const port = s.address().port;
      s.close(() => resolve(port));
    });
  });
}

export interface HeadlessStudio {
  url: string;
  udpPort: number;
  log: string[];
  stop(): Promise<number | null>;
}

export async function startHeadlessStudio(timeoutMs = 30_000): Promise<HeadlessStudio> {
  const home = mkdtempSync(join(tmpdir(), "tzor-studio-page-"));
  const [udp, ecg, api, external] = [await freeUdp(), await freeUdp(), await freeTcp(), await freeTcp()];
  const { LOCALAPPDATA: _caller, ...inherited } = process.env;
  const child: ChildProcess = spawn(STUDIO_APP, ["--headless"], {
    env: {
      ...inherited,
      XDG_DATA_HOME: home,
      HOME: home,
      NO_COLOR: "1",
      TZOR_DISPLAY_PROBE_TARGET: "127.0.0.1:9",
      TZOR_API_BIND: `127.0.0.1:${api}`,
      TZOR_EXTERNAL_API_BIND: `127.0.0.1:${external}`,
      TZOR_UDP_BIND: `127.0.0.1:${udp}`,
      TZOR_LIVE_ECG_BIND: `127.0.0.1:${ecg}`,
      TZOR_DISCOVERY_BONJOUR: "0",
      TZOR_DISCOVERY_UDP_PROBE: "0",
      TZOR_SPA_DIST_PATH: distDir,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const log: string[] = [];
  child.stdout?.on("data", (d: Buffer) => log.push(d.toString()));
  child.stderr?.on("data", (d: Buffer) => log.push(d.toString()));
  const url = `http://127.0.0.1:${api}`;

  const stop = () =>
    new Promise<number | null>((resolve) => {
      const done = (code: number | null) => {
        rmSync(home, { recursive: true, force: true });
        resolve(code);
      };
      if (child.exitCode !== null) return done(child.exitCode);
      const timer = setTimeout(() => child.kill("SIGKILL"), 10_000);
      child.once("exit", (code) => {
        clearTimeout(timer);
        done(code);
      });
      child.kill("SIGTERM");
    });

  // Up once /health answers; bounded.
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (child.exitCode !== null) {
      await stop();
      throw new Error(`studio ended with ${child.exitCode}:\n${log.join("")}`);
    }
    try {
      const r = await fetch(`${url}/health`);
      if (r.ok) break;
    } catch {
      // Not listening yet.
    }
    if (Date.now() > deadline) {
      await stop();
      throw new Error(`studio did not answer /health within ${timeoutMs} ms:\n${log.join("")}`);
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  return { url, udpPort: udp, log, stop };
}
