import { describe, expect, it } from "vitest";
import { csvCell, csvLine } from "./csv";

describe("CSV cells", () => {
  it.each<[string | number | boolean | null | undefined, string]>([
    [null, ""],
    [undefined, ""],
    ["plain", "plain"],
    ["a,b", '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ["two\nlines", '"two\nlines"'],
    ["carriage\rreturn", '"carriage\rreturn"'],
    ["=SUM(A1:A3)", "'=SUM(A1:A3)"],
    ["+1 555 0100", "'+1 555 0100"],
    ["-x", "'-x"],
    ["@cmd", "'@cmd"],
    ["\tlead", "'\tlead"],
    ["\rlead", '"\'\rlead"'],
    ["=1,2", '"\'=1,2"'],
    ["-12", "-12"],
    ["+3.5", "+3.5"],
    ["-0.25", "-0.25"],
    ["-1e5", "'-1e5"],
    ["-.5", "'-.5"],
    [-7, "-7"],
    [3.25, "3.25"],
    [true, "true"],
  ])("%j is written %j", (value, cell) => {
    expect(csvCell(value)).toBe(cell);
  });

  it("joins a line with commas", () => {
    expect(csvLine([1, "a,b", null, "=x"])).toBe('1,"a,b",,\'=x');
  });
});
