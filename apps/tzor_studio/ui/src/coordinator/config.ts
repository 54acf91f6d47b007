// The coordinator page's two persisted records, the gateway address rules (normalisation, which
// addresses may carry a link, the stream addresses) and the default address for the page's host.

export const OPERATOR_KEY = "tzor-coordinator-operator";
export const CONFIG_KEY = "tzor-coordinator-config";
export const PACKAGED_GATEWAY_URL = "http://127.0.0.1:18080";

export type Theme = "light" | "dark" | "system";

export interface OperatorIdentity {
  operatorId: string;
  operatorName: string;
}

export interface CoordinatorConfig {
  gatewayUrl: string;
  theme: Theme;
  configSidebarOpen: boolean;
}

// A page served by the API (http or https) talks to the server that served it, so a browser on
// another machine reaches the studio rather than its own computer; the packaged page (desktop
// window, "tzor:") keeps the fixed local address.
export function defaultGatewayUrl(location: { protocol: string; origin: string } | undefined): string {
  if (
    location &&
    (location.protocol === "http:" || location.protocol === "https:") &&
    location.origin &&
    location.origin !== "null"
  )
    return location.origin;
  return PACKAGED_GATEWAY_URL;
}

function parseUrl(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

// URL parsing writes the IPv6 wildcard as "[::]".
function bareHost(url: URL): string {
  return url.hostname.replace(/^\[(.*)\]$/, "$1");
}

function isWildcard(host: string): boolean {
  return host === "0.0.0.0" || host === "::";
}

export function isLinkAddress(text: string): boolean {
  const url = parseUrl(text);
  if (!url || (url.protocol !== "http:" && url.protocol !== "https:")) return false;
  const host = bareHost(url);
  return host !== "" && !isWildcard(host);
}

export function normaliseGatewayUrl(input: string): string {
  const text = input.trim();
  const url = parseUrl(text);
  if (!url) return text;
  if (url.protocol !== "http:" && url.protocol !== "https:") return text;
  if (isWildcard(bareHost(url))) url.hostname = "127.0.0.1";
  const serialised = url.toString();
  return serialised.endsWith("/") ? serialised.slice(0, -1) : serialised;
}

export function streamAddress(gatewayUrl: string, path = "/v1/stream"): string {
  if (gatewayUrl.startsWith("https://")) return `wss://${gatewayUrl.slice("https://".length)}${path}`;
  if (gatewayUrl.startsWith("http://")) return `ws://${gatewayUrl.slice("http://".length)}${path}`;
  return `ws://${gatewayUrl}${path}`;
}

export function recordingStreamAddress(gatewayUrl: string): string {
  return streamAddress(gatewayUrl, "/v1/recording/stream");
}

function readJson(storage: Pick<Storage, "getItem"> | null, key: string): Record<string, unknown> {
  try {
    const text = storage?.getItem(key);
    const value: unknown = text ? JSON.parse(text) : null;
    return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export function readOperator(storage: Pick<Storage, "getItem"> | null): OperatorIdentity {
  const raw = readJson(storage, OPERATOR_KEY);
  return {
    operatorId: typeof raw.operatorId === "string" ? raw.operatorId : "",
    operatorName: typeof raw.operatorName === "string" ? raw.operatorName : "",
  };
}

export function readConfig(storage: Pick<Storage, "getItem"> | null, fallbackUrl: string): CoordinatorConfig {
  const raw = readJson(storage, CONFIG_KEY);
  const theme = raw.theme === "light" || raw.theme === "dark" || raw.theme === "system" ? raw.theme : "system";
  return {
    gatewayUrl: typeof raw.gatewayUrl === "string" ? raw.gatewayUrl : fallbackUrl,
    theme,
    configSidebarOpen: typeof raw.configSidebarOpen === "boolean" ? raw.configSidebarOpen : true,
  };
}

// Writes keep the records' member order; a storage that refuses is passed over.
export function writeOperator(storage: Pick<Storage, "setItem"> | null, value: OperatorIdentity) {
  try {
    storage?.setItem(OPERATOR_KEY, JSON.stringify({ operatorId: value.operatorId, operatorName: value.operatorName }));
  } catch {
    /* storage full or refused: the page keeps its values in memory */
  }
}

export function writeConfig(storage: Pick<Storage, "setItem"> | null, value: CoordinatorConfig) {
  try {
    storage?.setItem(
      CONFIG_KEY,
      JSON.stringify({ gatewayUrl: value.gatewayUrl, theme: value.theme, configSidebarOpen: value.configSidebarOpen }),
    );
  } catch {
    /* as above */
  }
}
