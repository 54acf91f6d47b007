// The marker priming page of the Gateway Fleet benchmark: the tool's marker id resolver priming
// 64 devices × 6 rules, and its floor, a plain loop of SHA-256 digests over the same 384 texts.
import { createMarkerIdResolver } from "../src/tools/gateway-fleet/markers/engine";

const RULES = [
  "prep_to_anticipation",
  "anticipation_end",
  "presentation_activation",
  "presentation_end",
  "recovery_begin",
  "recovery_done",
];
const triples = (round: number): [number, string, number][] => {
  const t = 1_700_000_000_000 + round * 1000;
  return Array.from({ length: 64 }, (_, d) => RULES.map((r): [number, string, number] => [d + 1, r, t])).flat();
};

async function primeRounds(rounds: number) {
  let tool = 0;
  let floor = 0;
  const encoder = new TextEncoder();
  for (let i = 0; i < rounds; i++) {
    // Floor first, then the resolver, each round on fresh times so nothing is cached.
    const texts = triples(i * 2).map(([d, r, t]) => `tzor-marker-v1|${d}|${r}|${t}`);
    let sink = 0;
    let start = performance.now();
    for (const text of texts) sink ^= new Uint8Array(await crypto.subtle.digest("SHA-256", encoder.encode(text)))[0];
    floor += performance.now() - start;
    const resolver = createMarkerIdResolver();
    start = performance.now();
    await resolver.prime(triples(i * 2 + 1));
    tool += performance.now() - start;
    if (sink === -1) console.log(sink);
  }
  return { toolMs: tool / rounds, floorMs: floor / rounds };
}

(window as unknown as { __bench: unknown }).__bench = { primeRounds };
