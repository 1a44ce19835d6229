// Loads cellcut-export's atlases in real engines, in Debian's Chromium driven headless by
// playwright-core: PixiJS 8 (WebGL), Phaser 3 (WebGL and Canvas), and the preview page
// opened from the file system. Each direction's animation is played frame by frame and
// every frame, drawn with the sprite's origin on a known pixel, is compared with the
// exported PNG frame pixel for pixel; any console error or page error fails the run.
//
//   node run.mjs [--chromium PATH] FOLDER...
//
// Each FOLDER is an export with --png and --json (sheet.json or sheet-0.json ...), and
// preview.html when it was written with --html. The pages come from a server of this
// script on 127.0.0.1; nothing else is reached. Prints one line a check and a closing
// "N passed, N failed"; exits 1 when any failed.
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
let browserPath = process.env.CHROMIUM || '';
const folders = [];
for (let k = 0; k < args.length; ++k) {
  if (args[k] === '--chromium') {
    browserPath = args[++k];
  } else {
    folders.push(path.resolve(args[k]));
  }
}
if (!browserPath) {
  browserPath = ['/usr/bin/chromium', '/usr/bin/chromium-browser'].find((p) => existsSync(p)) || '';
}
if (folders.length === 0 || !browserPath) {
  console.error('run.mjs: usage: node run.mjs [--chromium PATH] FOLDER... (and chromium on PATH or given)');
  process.exit(2);
}

// ---- what each folder holds, read as an engine's user reads it ----

async function readJson(file) {
  return JSON.parse(await readFile(file, 'utf8'));
}

// The atlas of a folder: its sheets' JSON files in order, the frames by name with the
// PNG frame each must equal, and the animations in frame order.
async function describe(folder) {
  const first = existsSync(path.join(folder, 'sheet.json')) ? 'sheet.json' : 'sheet-0.json';
  const head = await readJson(path.join(folder, first));
  const jsons = [first, ...(head.meta.related_multi_packs || [])];
  const perDirection = head.meta.framesPerDirection;
  const frames = {};
  const animations = {};
  for (const name of jsons) {
    const atlas = await readJson(path.join(folder, name));
    for (const [frame, data] of Object.entries(atlas.frames)) {
      // SPRITE/dD/fFF: frame D x framesPerDirection + FF of the folder
      const m = /\/d(\d+)\/f(\d+)$/.exec(frame);
      const number = Number(m[1]) * perDirection + Number(m[2]);
      const png = 'out-' + String(number).padStart(3, '0') + '.png';
      frames[frame] = { png, duration: data.duration, json: name };
    }
    for (const [animation, names] of Object.entries(atlas.animations)) {
      (animations[animation] ||= []).push(...names);
    }
  }
  return {
    folder,
    jsons,
    images: jsons.map((j) => j.replace(/\.json$/, '.png')),
    sprite: Object.keys(animations)[0].replace(/\/d\d+$/, ''),
    cell: head.frames[Object.keys(head.frames)[0]].sourceSize,
    origin: head.meta.origin,
    frames,
    animations,
    preview: existsSync(path.join(folder, 'preview.html')),
  };
}

// ---- the server: the engines' builds, the pages, and the folders under /f/K/ ----

const libraries = {
  '/lib/pixi.min.js': path.join(here, 'node_modules/pixi.js/dist/pixi.min.js'),
  '/lib/phaser.min.js': path.join(here, 'node_modules/phaser/dist/phaser.min.js'),
  '/lib/page.js': path.join(here, 'page.js'),
};
const types = { '.js': 'text/javascript', '.json': 'application/json', '.png': 'image/png', '.html': 'text/html' };

function pageHtml(engine) {
  const lib = engine === 'pixi' ? '/lib/pixi.min.js' : '/lib/phaser.min.js';
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><title>${engine}</title></head>` +
    `<body><script src="${lib}"></script><script src="/lib/page.js"></script></body></html>`;
}

async function serve(request, response) {
  const url = new URL(request.url, 'http://127.0.0.1');
  let file = libraries[url.pathname];
  const m = /^\/f\/(\d+)\/([^/]+)$/.exec(url.pathname);
  if (m && Number(m[1]) < folders.length) {
    file = path.join(folders[Number(m[1])], m[2]);
  }
  if (url.pathname === '/favicon.ico') {
    response.writeHead(204);
    response.end();
    return;
  }
  if (url.pathname === '/pixi.html' || url.pathname === '/phaser.html') {
    response.writeHead(200, { 'content-type': 'text/html' });
    response.end(pageHtml(url.pathname.slice(1, -5)));
    return;
  }
  try {
    if (!file || !(await stat(file)).isFile()) {
      throw new Error('not found');
    }
    const bytes = await readFile(file);
    response.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream' });
    response.end(bytes);
  } catch {
    response.writeHead(404);
    response.end();
  }
}

// ---- the checks ----

let passed = 0;
let failed = 0;
function report(what, problems) {
  if (problems.length === 0) {
    ++passed;
    console.log(`ok: ${what}`);
  } else {
    ++failed;
    console.log(`FAILED: ${what}`);
    for (const p of problems.slice(0, 12)) {
      console.log(`  ${p}`);
    }
    if (problems.length > 12) {
      console.log(`  ... and ${problems.length - 12} more`);
    }
  }
}

// Runs one page and its check; the console's errors and the page's own are problems.
async function onPage(context, url, what, check) {
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => {
    // Pixi's cache says "already has key" as a warning: names that collide are a fault
    if (m.type() === 'error' || (m.type() === 'warning' && /already has key/.test(m.text()))) {
      problems.push(`console ${m.type()}: ${m.text()}`);
    }
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
  page.on('response', (r) => {
    if (r.status() >= 400) {
      problems.push(`${r.status()} for ${r.url()}`);
    }
  });
  try {
    await page.goto(url);
    // a page that stops half-way says so, with what it said before
    let timer;
    const late = new Promise((resolve) => {
      timer = setTimeout(() => resolve(['the page did not finish within 30 seconds']), 30000);
    });
    problems.push(...(await Promise.race([check(page), late])));
    clearTimeout(timer);
  } catch (e) {
    problems.push(`${e.message.split('\n')[0]}`);
  }
  await page.close();
  report(what, problems);
}

const server = createServer((q, r) => {
  serve(q, r).catch(() => r.destroy());
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}`;

const launchArgs = [
  '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run',
  '--disable-quic', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
  // the preview page from the file system reads its own data: images only
  '--allow-file-access-from-files',
];
const browser = await chromium.launch({ executablePath: browserPath, headless: true, args: launchArgs });
const timer = setTimeout(() => {
  console.log('FAILED: the engines did not finish within 100 seconds');
  process.exit(1);
}, 100000);

try {
  const context = await browser.newContext();
  const atlases = [];
  for (const folder of folders) {
    atlases.push(await describe(folder));
  }
  // every folder's atlas at once, as a game loads several sprites
  const all = atlases.map((a, k) => ({ ...a, url: `/f/${k}/` }));
  const names = atlases.map((a) => path.basename(a.folder)).join(', ');
  await onPage(context, `${base}/pixi.html`, `PixiJS 8 (WebGL) plays ${names}`,
    (page) => page.evaluate((list) => window.check('pixi', list), all));
  for (const renderer of ['WEBGL', 'CANVAS']) {
    await onPage(context, `${base}/phaser.html`, `Phaser 3 (${renderer}) plays ${names}`,
      (page) => page.evaluate(([list, r]) => window.check('phaser', list, r), [all, renderer]));
  }
  for (const [k, a] of atlases.entries()) {
    if (!a.preview) {
      continue;
    }
    const url = pathToFileURL(path.join(a.folder, 'preview.html')).href;
    await onPage(context, url, `preview.html of ${path.basename(a.folder)} from the file system`, async (page) => {
      // the page's policy lets no script in: the check runs through the driver
      return page.evaluate(async (one) => {
        const problems = [];
        await window.preview.ready;
        const p = window.preview;
        // frames come as data: URLs from the folder's server, read into pixels here
        const load = async (uri) => {
          const img = new Image();
          img.src = uri;
          await img.decode();
          const c = document.createElement('canvas');
          c.width = img.width;
          c.height = img.height;
          const g = c.getContext('2d');
          g.drawImage(img, 0, 0);
          return g.getImageData(0, 0, c.width, c.height);
        };
        document.getElementById('zoom').value = '1';
        document.getElementById('zoom').dispatchEvent(new Event('change'));
        document.getElementById('cross').click();
        p.state.playing = false;
        const view = document.getElementById('view');
        for (const [d, direction] of p.atlas.directions.entries()) {
          for (let f = 0; f < direction.frames.length; ++f) {
            p.show(d, f);
            const name = direction.frames[f].name;
            const want = await load(one.pngs[name]);
            const at = p.cellAt();
            const got = view.getContext('2d').getImageData(at.x, at.y, want.width, want.height);
            for (let i = 0; i < want.data.length; i += 4) {
              const same = (want.data[i + 3] === 0 && got.data[i + 3] === 0) ||
                [0, 1, 2, 3].every((c) => want.data[i + c] === got.data[i + c]);
              if (!same) {
                const x = (i / 4) % want.width, y = Math.floor(i / 4 / want.width);
                problems.push(`${name} at (${x}, ${y}): ${got.data.slice(i, i + 4)} instead of ${want.data.slice(i, i + 4)}`);
                break;
              }
            }
            if (document.getElementById('name').textContent.indexOf(name) !== 0) {
              problems.push(`${name} shown as ${document.getElementById('name').textContent}`);
            }
          }
        }
        const listed = [...document.querySelectorAll('#names li')].map((li) => li.textContent);
        const first = p.atlas.directions[p.state.direction].frames.map((f) => f.name);
        if (listed.join() !== first.join()) {
          problems.push(`the list shows ${listed.join()} instead of ${first.join()}`);
        }
        return problems;
      }, { pngs: await framesAsDataUrls(a) });
    });
  }
  await context.close();
} finally {
  clearTimeout(timer);
  await browser.close();
  server.close();
}

// The PNG frames of an atlas as data: URLs, for a page that may load nothing else.
async function framesAsDataUrls(a) {
  const out = {};
  for (const [name, f] of Object.entries(a.frames)) {
    out[name] = 'data:image/png;base64,' + (await readFile(path.join(a.folder, f.png))).toString('base64');
  }
  return out;
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
