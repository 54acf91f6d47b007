// A value computed again only when one of its keys changed (compared by identity). Unlike a memo
// of its inputs, the keys may stand for inputs: a device's newest report stands for its history.
import { useRef } from "react";

export function useKeyed<T>(keys: readonly unknown[], compute: () => T): T {
  const cache = useRef<{ keys: readonly unknown[]; value: T } | null>(null);
  const c = cache.current;
  if (!c || c.keys.length !== keys.length || c.keys.some((k, i) => k !== keys[i])) {
    cache.current = { keys, value: compute() };
  }
  return (cache.current as { value: T }).value;
}
