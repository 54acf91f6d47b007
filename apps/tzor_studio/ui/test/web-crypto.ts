// The pages run in WebKit and Chromium, where `crypto` is a global. Node gives it only from 19 on,
// and Debian 12 ships 18: the unit tests take the same Web Crypto object from node:crypto.
import { webcrypto } from "node:crypto";

if (typeof (globalThis as { crypto?: unknown }).crypto === "undefined") {
  Object.defineProperty(globalThis, "crypto", {
    value: webcrypto,
    configurable: true,
    enumerable: true,
    writable: true,
  });
}
