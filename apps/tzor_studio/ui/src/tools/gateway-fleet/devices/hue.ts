// Each device keeps one colour wherever it is drawn; the golden angle spreads neighbouring ids.
export function deviceHue(deviceId: number): string {
  const h = Math.round((((deviceId * 137.508) % 360) + 360) % 360);
  return `hsl(${h}, 65%, 42%)`;
}
