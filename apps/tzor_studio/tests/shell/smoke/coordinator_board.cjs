// Opens the coordinator page in Debian's chromium, as a second machine's browser would, and prints
// its board: {"columns": {"<column heading>": ["<card label>", ...]}, "unassigned": [...]}.
// Usage: node coordinator_board.cjs <page address> <ui folder with node_modules> <names...>
// It waits (at most 30 s) until every named wearer shows on some card.
const path = require("node:path");

async function main() {
  const [url, ui, ...names] = process.argv.slice(2);
  const { chromium } = require(path.join(ui, "node_modules", "playwright-core"));
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", headless: true });
  try {
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    await page.goto(url);
    const read = () =>
      page.evaluate(() => {
        const text = (e) => (e.textContent ?? "").replace(/\s+/g, " ").trim();
        const columns = {};
        for (const s of document.querySelectorAll("section.coord-column")) {
          columns[s.getAttribute("aria-label") ?? text(s).slice(0, 20)] = [...s.querySelectorAll(".coord-pcard")].map((c) =>
            c.getAttribute("aria-label"),
          );
        }
        const unassigned = document.querySelector('section[aria-label="Unassigned"]');
        return { columns, unassigned: unassigned ? text(unassigned).slice(0, 400) : null, header: text(document.querySelector("header")).slice(0, 300) };
      });
    const deadline = Date.now() + 30000;
    let board = await read();
    while (Date.now() < deadline) {
      const cards = Object.values(board.columns).flat().join(" ");
      if (names.every((n) => cards.includes(n))) break;
      await new Promise((r) => setTimeout(r, 250));
      board = await read();
    }
    process.stdout.write(JSON.stringify(board) + "\n");
  } finally {
    await browser.close();
  }
}

main().catch((e) => {
  process.stdout.write(JSON.stringify({ error: String(e) }) + "\n");
  process.exitCode = 1;
});
