// The storage every persisted page store writes through: the web view's local storage when a
// probe write succeeds, else a map kept for the page's lifetime.

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
  clear(): void;
  key(index: number): string | null;
  readonly length: number;
}

export const PROBE_KEY = "__tzor_localStorage_probe__";

export function createMemoryStorage(seed?: Iterable<[string, string]>): KeyValueStorage {
  const map = new Map<string, string>(seed ?? []);
  return {
    getItem: (key) => (map.has(key) ? (map.get(key) as string) : null),
    setItem: (key, value) => {
      map.set(key, String(value));
    },
    removeItem: (key) => {
      map.delete(key);
    },
    clear: () => map.clear(),
    key: (index) => Array.from(map.keys())[index] ?? null,
    get length() {
      return map.size;
    },
  };
}

function probe(storage: KeyValueStorage | undefined | null): boolean {
  if (!storage) return false;
  try {
    storage.setItem(PROBE_KEY, "1");
    storage.removeItem(PROBE_KEY);
    return true;
  } catch {
    return false;
  }
}

function entriesOf(storage: KeyValueStorage): [string, string][] {
  const out: [string, string][] = [];
  try {
    for (let i = 0; i < storage.length; i += 1) {
      const key = storage.key(i);
      if (key === null) continue;
      const value = storage.getItem(key);
      if (value !== null) out.push([key, value]);
    }
  } catch {
    // A storage that cannot even be listed leaves the in-memory copy empty.
  }
  return out;
}

// A storage that passed the probe can still refuse a later write (quota exceeded). Such a
// write never throws out of a setter: the page moves to an in-memory copy of what the storage
// held and stays there, warning once.
export function createStorageChoice(
  candidate: KeyValueStorage | undefined | null,
  warn: (...args: unknown[]) => void = console.warn,
): KeyValueStorage {
  if (!probe(candidate)) return createMemoryStorage();
  const real = candidate as KeyValueStorage;
  let memory: KeyValueStorage | null = null;
  const current = () => memory ?? real;
  const guard = <T>(fn: (s: KeyValueStorage) => T): T => {
    const s = current();
    try {
      return fn(s);
    } catch (error) {
      if (memory) throw error;
      warn("local storage refused a write; keeping page state in memory from now on:", error);
      memory = createMemoryStorage(entriesOf(real));
      return fn(memory);
    }
  };
  return {
    getItem: (key) => {
      try {
        return current().getItem(key);
      } catch {
        return null;
      }
    },
    setItem: (key, value) => guard((s) => s.setItem(key, value)),
    removeItem: (key) => guard((s) => s.removeItem(key)),
    clear: () => guard((s) => s.clear()),
    key: (index) => current().key(index),
    get length() {
      return current().length;
    },
  };
}

let shared: KeyValueStorage | null = null;

function browserStorage(): KeyValueStorage | null {
  try {
    return typeof window !== "undefined" ? window.localStorage : null;
  } catch {
    return null;
  }
}

export function storageChoice(): KeyValueStorage {
  if (!shared) shared = createStorageChoice(browserStorage());
  return shared;
}

// Tests swap the shared choice for a storage of their own.
export function setStorageChoiceForTests(storage: KeyValueStorage | null) {
  shared = storage;
}
