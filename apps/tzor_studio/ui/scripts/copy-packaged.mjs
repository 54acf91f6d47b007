// The program packs `packaged-ui-dist`; the API server serves `dist`. Both hold the same build.
import { cpSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const ui = join(dirname(fileURLToPath(import.meta.url)), "..");
rmSync(join(ui, "packaged-ui-dist"), { recursive: true, force: true });
cpSync(join(ui, "dist"), join(ui, "packaged-ui-dist"), { recursive: true });
