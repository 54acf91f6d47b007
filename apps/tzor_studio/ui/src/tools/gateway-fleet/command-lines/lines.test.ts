import { describe, expect, it } from "vitest";
import {
  composeCoreCommandLine,
  coreCommandWaitTimeout,
  networkControllerId,
  normalizeControllerIpv4,
  type CoreCommandRequest,
} from "./lines";

const single = (commandText: string, targetDeviceId?: number | null): CoreCommandRequest => ({
  commandText,
  targetMode: "single",
  targetDeviceId,
});

describe("composeCoreCommandLine", () => {
  it.each<[string, CoreCommandRequest, string]>([
    [
      "a single-device command, hex upper case",
      single("!FEATURES;", 12),
      "GWCORE1 SEND SINGLE 12 0 2146454154555245533B",
    ],
    ["blanks around the command dropped", single("  r \n", 7), "GWCORE1 SEND SINGLE 7 0 72"],
    ["the integer part of the device", single("s", 9.8), "GWCORE1 SEND SINGLE 9 0 73"],
    [
      "all sends device 0 and group 0",
      { commandText: "Q", targetMode: "all", targetDeviceId: 5, targetGroupId: 3 },
      "GWCORE1 SEND ALL 0 0 51",
    ],
    [
      "a group keeps only its group",
      { commandText: "r", targetMode: "group", targetDeviceId: 5, targetGroupId: 255 },
      "GWCORE1 SEND GROUP 0 255 72",
    ],
    ["UTF-8 bytes, two digits each", single("é", 1), "GWCORE1 SEND SINGLE 1 0 C3A9"],
    ["a 112-byte command", single("x".repeat(112), 65535), `GWCORE1 SEND SINGLE 65535 0 ${"78".repeat(112)}`],
  ])("%s", (_name, request, line) => {
    expect(composeCoreCommandLine(request)).toBe(line);
  });

  it.each<[string, CoreCommandRequest, string]>([
    ["blank", single("   ", 1), "Enter a core command first."],
    ["113 bytes", single("x".repeat(113), 1), "Core commands are limited to 112 UTF-8 bytes."],
    // 57 two-byte characters: 57 characters but 114 bytes.
    ["bytes, not characters", single("é".repeat(57), 1), "Core commands are limited to 112 UTF-8 bytes."],
    // The length check comes first, so an over-long line with a tab reports its length.
    ["length before controls", single(`${"x".repeat(112)}\ty`, 1), "Core commands are limited to 112 UTF-8 bytes."],
    ["a tab inside", single("!A\tB;", 1), "Gateway core commands must not contain control characters."],
    ["DEL", single("a\u007fb", 1), "Gateway core commands must not contain control characters."],
    ["a C1 control", single("a\u0085b", 1), "Gateway core commands must not contain control characters."],
    ["controls before targets", single("a\u0001b", 0), "Gateway core commands must not contain control characters."],
    ["no device", single("r"), "Choose a target device ID for single-device commands."],
    ["a negative device", single("r", -3), "Choose a target device ID for single-device commands."],
    ["device 65536", single("r", 65536), "Target device IDs must stay within 1-65535."],
    ["no group", { commandText: "r", targetMode: "group" }, "Choose a target group ID for group commands."],
    [
      "group 256",
      { commandText: "r", targetMode: "group", targetGroupId: 256 },
      "Target group IDs must stay within 1-255.",
    ],
  ])("refuses %s", (_name, request, message) => {
    expect(() => composeCoreCommandLine(request)).toThrow(new Error(message));
  });
});

describe("waits and controllers", () => {
  it.each([
    ["recording", 1200],
    ["study", 15000],
    ["standard", 3000],
    ["anything else", 3000],
  ])("the %s wait is %d ms", (kind, ms) => {
    expect(coreCommandWaitTimeout(kind)).toBe(ms);
  });

  it.each([
    ["network:192.168.7.1", "192.168.7.1"],
    ["  network:192.168.007.001 ", "192.168.7.1"],
    ["network:10.0.0.255", "10.0.0.255"],
    ["network:223.255.255.254", "223.255.255.254"],
  ])("%j names %s", (id, address) => {
    expect(networkControllerId(id)).toBe(address);
  });

  it.each([
    ["mock:gateway-1", "CONTROLLER_MISMATCH: expected a network gateway controller, received mock:gateway-1."],
    ["192.168.7.1", "CONTROLLER_MISMATCH: expected a network gateway controller, received 192.168.7.1."],
    ["network:192.168.7", "Gateway controller must use a valid IPv4 address, received 192.168.7."],
    ["network:192.168.7.256", "Gateway controller must use a valid IPv4 address, received 192.168.7.256."],
    ["network:192.168.7.0001", "Gateway controller must use a valid IPv4 address, received 192.168.7.0001."],
    ["network:1.2.3.-4", "Gateway controller must use a valid IPv4 address, received 1.2.3.-4."],
    ["network:224.0.0.1", "Gateway controller must use a unicast IPv4 address, received 224.0.0.1."],
    ["network:0.0.0.0", "Gateway controller must use a unicast IPv4 address, received 0.0.0.0."],
    ["network:255.255.255.255", "Gateway controller must use a unicast IPv4 address, received 255.255.255.255."],
    ["network:000.0.00.0", "Gateway controller must use a unicast IPv4 address, received 000.0.00.0."],
  ])("refuses %j", (id, message) => {
    expect(() => networkControllerId(id)).toThrow(new Error(message));
  });

  it("normalises a bare address the same way", () => {
    expect(normalizeControllerIpv4("010.001.002.003")).toBe("10.1.2.3");
  });
});
