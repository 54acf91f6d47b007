// The real headless studio for page tests: started on free loopback ports with a scratch data
// folder and the built pages, fed by the fake gateway, and stopped again with its exit code.
import { spawn, type ChildProcess } from "node:child_process";
import { createSocket } from "node:dgram";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { distDir } from "../harness";

export const STUDIO_APP = process.env.TZOR_STUDIO_APP ?? "";
export const FAKE_GATEWAY = process.env.TZOR_FAKE_GATEWAY ?? "";

export interface HeadlessStudio {
  child: ChildProcess;
  home: string;
  // The internal API's port (pages, `/v1`), the UDP ingest and live ECG ports.
  api: number;
  udp: number;
  ecg: number;
  log: string[];
}

export function freePort(kind: "tcp" | "udp"): Promise<number> {
  return new Promise((resolve, reject) => {
    if (kind === "udp") {
      const s = createSocket("udp4");
      s.once("error", reject);
      s.bind(0, "127.0.0.1", () => {
        const port = s.address().port;
        s.close(() => resolve(port));
      });
      return;
    }
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => resolve(port));
    });
  });
}

// Resolves once every text has appeared in the child's output (bounded).
function waitForOutput(child: ChildProcess, texts: string[], timeoutMs: number, log: string[]): Promise<void> {
  return new Promise((resolve, reject) => {
    const seen = () => texts.every((t) => log.join("").includes(t));
    if (seen()) return resolve();
    const timer = setTimeout(
      () => reject(new Error(`studio did not report ${JSON.stringify(texts)}:\n${log.join("")}`)),
      timeoutMs,
    );
    const check = () => {
      if (!seen()) return;
      clearTimeout(timer);
      resolve();
    };
    child.stdout?.on("data", check);
    child.stderr?.on("data", check);
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`studio ended with ${code}:\n${log.join("")}`));
    });
  });
}

export function stop(child: ChildProcess | null, timeoutMs = 10_000): Promise<number | null> {
  return new Promise((resolve) => {
    if (!child || child.exitCode !== null) return resolve(child?.exitCode ?? null);
    const timer = setTimeout(() => child.kill("SIGKILL"), timeoutMs);
    child.once("exit", (code) => {
      clearTimeout(timer);
      resolve(code);
    });
    child.kill("SIGTERM");
  });
}

// `tzor-studio-app --headless` on free loopback ports (no discovery, the display probe at a
// closed port), serving the built pages; resolves once its listeners are up.
export async function startHeadlessStudio(prefix: string): Promise<HeadlessStudio> {
  const home = mkdtempSync(join(tmpdir(), prefix));
  const [udp, ecg] = [await freePort("udp"), await freePort("udp")];
  const api = await freePort("tcp");
  const external = await freePort("tcp");
  // The data folder is the scratch one: no LOCALAPPDATA of the caller's.
  const { LOCALAPPDATA: _caller, ...inherited } = process.env;
  const child = spawn(STUDIO_APP, ["--headless"], {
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
  try {
    await waitForOutput(
      child,
      [
        `udp listener bound on 127.0.0.1:${udp}`,
        `live ecg udp listener bound on 127.0.0.1:${ecg}`,
        "api server listening",
      ],
      20_000,
      log,
    );
  } catch (error) {
    await stop(child);
    rmSync(home, { recursive: true, force: true });
    throw error;
  }
  return { child, home, api, udp, ecg, log };
}

// The fake gateway sending devices `first`… (recording, beats, live ECG) to the studio.
export function startFakeGateway(
  studio: HeadlessStudio,
  first: number,
  devices: number,
  durationMs: number,
): ChildProcess {
  return spawn(
    FAKE_GATEWAY,
    [
      "--target",
      `127.0.0.1:${studio.udp}`,
      "--ecg-target",
      `127.0.0.1:${studio.ecg}`,
      "--first-device",
      String(first),
      "--devices",
      String(devices),
      "--duration-ms",
      String(durationMs),
    ],
    { stdio: ["ignore", "ignore", "inherit"] },
  );
}

// Stops the studio and removes its data folder; resolves with its exit code.
export async function stopHeadlessStudio(studio: HeadlessStudio | null): Promise<number | null> {
  if (!studio) return null;
  const code = await stop(studio.child);
  rmSync(studio.home, { recursive: true, force: true });
  return code;
}
