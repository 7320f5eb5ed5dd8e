// Drives headless Chromium against the test page: the viewer must show the "order" table
// grouped by user and sorted by volume (descending), then show the server's change, then a
// computed column (volume times price) added through the viewer's own restore, sorted by it.
//   node drive_viewer.js <page url> <chromium> <output folder>
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const { chromium } = require("playwright-core");

const [url, executable, outDir] = process.argv.slice(2);
const WAIT_MS = 30000;

// What the viewer shows: one [row label, volume] per row, read back through the viewer's
// own API (the rows it renders) and from the grid in the page.
async function viewRows(page) {
  return page.evaluate(async () => {
    const viewer = document.querySelector("perspective-viewer");
    const view = await viewer.getView();
    const rows = await view.to_json();
    return rows.map((r) => [r.__ROW_PATH__.join("/") || "total", r.volume]);
  });
}

async function gridText(page) {
  return page.evaluate(() => {
    const texts = [];
    const walk = (root) => {
      for (const el of root.querySelectorAll("*")) {
        if (el.tagName === "TR") texts.push(el.innerText.replace(/\s+/g, " ").trim());
        if (el.shadowRoot) walk(el.shadowRoot);
      }
    };
    walk(document);
    return texts.filter((t) => t.length > 0);
  });
}

async function waitFor(what, fn) {
  const deadline = Date.now() + WAIT_MS;
  let last;
  while (Date.now() < deadline) {
    last = await fn();
    if (last.ok) return last;
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`timed out waiting for ${what}; last seen: ${JSON.stringify(last)}`);
}

function same(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

async function main() {
  fs.mkdirSync(outDir, { recursive: true });
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "viewer-profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: executable,
    headless: true,
    viewport: { width: 1000, height: 600 },
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  try {
    const page = context.pages()[0] || (await context.newPage());
    page.on("console", (m) => console.log(`page: ${m.text()}`));
    page.on("pageerror", (e) => console.log(`page error: ${e}`));
    await page.goto(url);
    await page.waitForFunction(() => window.viewerReady || window.viewerError, null, { timeout: WAIT_MS });
    const error = await page.evaluate(() => window.viewerError);
    if (error) throw new Error(`page failed: ${error}`);

    const before = [["total", 52], ["carol", 30], ["alice", 17], ["bob", 5]];
    await waitFor("the grouped, sorted rows", async () => {
      const rows = await viewRows(page);
      const grid = await gridText(page);
      const order = ["carol", "alice", "bob"].map((u) => grid.findIndex((t) => t.startsWith(u)));
      return { ok: same(rows, before) && order.every((i, k) => i >= 0 && (k === 0 || i > order[k - 1])), rows, grid };
    });
    console.log("rows before the change match");

    const res = await page.evaluate(async () => (await fetch("/change")).text());
    if (res !== "ok") throw new Error(`change failed: ${res}`);
    const after = [["total", 98], ["bob", 50], ["carol", 30], ["alice", 17], ["dave", 1]];
    const seen = await waitFor("the update to arrive", async () => {
      const rows = await viewRows(page);
      const grid = await gridText(page);
      const bob = grid.find((t) => t.startsWith("bob")) || "";
      return { ok: same(rows, after) && bob.includes("50") && grid.some((t) => t.startsWith("dave")), rows, grid };
    });
    console.log(`rows after the change match: ${JSON.stringify(seen.grid)}`);
    await page.screenshot({ path: path.join(outDir, "viewer.png") });
    console.log(`screenshot: ${path.join(outDir, "viewer.png")}`);

    const restored = await page.evaluate(async () => {
      try {
        const viewer = document.querySelector("perspective-viewer");
        await viewer.restore({
          plugin: "Datagrid",
          expressions: ['//notional\n"volume" * "price"'],
          columns: ["volume", "notional"],
          group_by: [],
          sort: [["notional", "desc"]],
        });
        return "ok";
      } catch (e) {
        return String(e && e.stack || e);
      }
    });
    if (restored !== "ok") throw new Error(`restore with an expression failed: ${restored}`);
    const computed = [[50, 100], [30, 97.5], [10, 15], [1, 4], [7, 3.5]];
    const shown = await waitFor("the computed column", async () => {
      const rows = await page.evaluate(async () => {
        const view = await document.querySelector("perspective-viewer").getView();
        return (await view.to_json()).map((r) => [r.volume, r.notional]);
      });
      const grid = await gridText(page);
      // The grid shows each row's volume and notional (formatted, so compared as prefixes).
      const rendered = computed.every(([v, n]) => grid.some((t) => t.startsWith(`${v} ${n}`)));
      return { ok: same(rows, computed) && rendered, rows, grid };
    });
    console.log(`computed column rendered: ${JSON.stringify(shown.grid)}`);
    await page.screenshot({ path: path.join(outDir, "viewer_computed.png") });
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(`FAIL: ${e && e.stack ? e.stack : e}`);
    process.exit(1);
  });
