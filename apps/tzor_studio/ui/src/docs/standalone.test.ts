import { describe, expect, it } from "vitest";
import { build } from "esbuild";
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";

const ui = resolve(__dirname, "../..");

describe("the documentation page stands alone", () => {
  it("imports none of the main window's bridge, commands, stores, preferences or shell, nor its style sheet", async () => {
    const out = await build({
      entryPoints: [join(ui, "src/docs/main.tsx")],
      bundle: true,
      write: false,
      metafile: true,
      outdir: join(ui, "test-results/docs-graph"),
      loader: { ".css": "css" },
      logLevel: "silent",
      absWorkingDir: ui,
    });
    const inputs = Object.keys(out.metafile.inputs).filter((p) => !p.includes("node_modules"));
    expect(inputs.length).toBeGreaterThan(3);
    const forbidden = inputs.filter((p) => /^src\/(bridge\.ts|api\/|store\/|prefs\/|shell\/|styles\/)/.test(p));
    expect(forbidden).toEqual([]);
    expect(inputs).toContain("src/docs/docs.css");
  });

  it("resolves its assets from the folder root whatever path below /docs serves it", () => {
    const html = readFileSync(join(ui, "docs.html"), "utf8");
    expect(html).toMatch(/<head>\s*(<!--[^>]*-->\s*)?<base href="\/" \/>/);
    expect(html).toContain("<title>TZO Studio — API Docs</title>");
  });
});
