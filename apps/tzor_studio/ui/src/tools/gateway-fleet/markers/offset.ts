// "at anchor", or the signed minutes and seconds of a rule's timer offset (+1m 5s).
export function offsetText(sec: number): string {
  if (sec === 0) return "at anchor";
  const abs = Math.abs(sec);
  const m = Math.floor(abs / 60);
  const s = abs % 60;
  return `${sec > 0 ? "+" : "-"}${m > 0 ? `${m}m ` : ""}${s}s`.replace(/ 0s$/, "");
}
