// GEM RUN live in headless Chromium, played through the page's own input: keys and clicks
// sent by puppeteer reach the game (Space skips the intro, Return or a click leaves the
// title, an arrow key moves the craft), the canvas takes a new picture every frame, the
// page's AudioContext runs, F2 offers the screenshot as a PNG download, Escape ends the
// game, and the canvas driver's cost per frame is printed.
//   node tests/web/realtime.mjs BUILD_DIR
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, source } from './browser.mjs';

const buildDir = process.argv[2] || join(source, 'build', 'web');
let failed = false;
const fail = (text) => {
  console.log('FAIL: ' + text);
  failed = true;
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// What the test reads off the canvas, put into the page once: snapshots by name, the share
// of pixels two of them differ in, the craft's place (the centre of its blue pixels below
// the panel), and the distinct pictures over a number of the page's frames.
function installReaders() {
  const pixels = () => {
    const c = document.getElementById('screen');
    return new Uint32Array(c.getContext('2d').getImageData(0, 0, c.width, c.height).data.buffer);
  };
  window.readers = {
    snaps: {},
    snap(name) { this.snaps[name] = pixels(); },
    differ(a, b) {
      const x = this.snaps[a], y = this.snaps[b];
      let n = 0;
      for (let i = 0; i < x.length; ++i) if (x[i] !== y[i]) ++n;
      return n / x.length;
    },
    craft() {
      const c = document.getElementById('screen');
      const p = pixels();
      let n = 0, sx = 0, sy = 0;
      for (let y = 30; y < c.height; ++y)
        for (let x = 0; x < c.width; ++x) {
          const v = p[y * c.width + x], r = v & 255, g = (v >> 8) & 255, b = (v >> 16) & 255;
          if (b > r + 40 && b > g + 40) ++n, sx += x, sy += y;
        }
      return n >= 20 ? { x: sx / n, y: sy / n, n } : null;
    },
    async distinct(frames) {
      const seen = new Set();
      for (let i = 0; i < frames; ++i) {
        await new Promise((r) => requestAnimationFrame(r));
        const p = pixels();
        let h = 2166136261;
        for (let k = 0; k < p.length; ++k) h = Math.imul(h ^ p[k], 16777619);
        seen.add(h >>> 0);
      }
      return seen.size;
    },
  };
}

// A live page at its title, the intro skipped with Space.
async function atTitle() {
  const opened = await openPage(buildDir, '');
  const { page } = opened;
  await page.waitForFunction(
    () => window.gemrun && window.gemrun.lines.some((l) => l.includes("'Web Keyboard'")),
    { timeout: 60000 });
  await page.evaluate(installReaders);
  await sleep(1000);
  await page.keyboard.press('Space');
  await sleep(1500); // the title fades in
  await page.evaluate(() => window.readers.snap('title'));
  return opened;
}

// Whether the game left its title: the picture differs from the title's in most pixels.
async function leftTitle(page, how) {
  await sleep(1200); // the title fades out, the arena in
  await page.evaluate(() => window.readers.snap('after'));
  const share = await page.evaluate(() => window.readers.differ('title', 'after'));
  console.log(`${how}: ${(share * 100).toFixed(0)}% of the pixels changed`);
  if (share < 0.5) fail(`${how} did not leave the title`);
}

let opened = await atTitle();
try {
  const { page, errors } = opened;
  const style = await page.evaluate(() => {
    const c = document.getElementById('screen'), r = c.getBoundingClientRect();
    return { w: r.width, h: r.height, rendering: getComputedStyle(c).imageRendering };
  });
  console.log(`canvas shown ${style.w} x ${style.h}, image-rendering ${style.rendering}`);
  if (Math.abs(style.w / style.h - 4 / 3) > 0.01) fail('the canvas is not shown at 4:3');
  if (style.rendering !== 'pixelated') fail('the canvas is not pixelated');

  // The title's stars turn every frame: nearly every frame of the page is a new picture (a
  // canvas put every other frame would give half as many).
  const frames = 60;
  const distinct = await page.evaluate((n) => window.readers.distinct(n), frames);
  console.log(`${distinct} distinct pictures in ${frames} frames of the page`);
  if (distinct < (frames * 2) / 3) fail(`only ${distinct} distinct pictures in ${frames} frames`);

  // Alt+Enter: fullscreen, the picture letterboxed at 4:3, and the game never sees that
  // Return (it would leave the title); the page's function goes back.
  await page.keyboard.down('Alt');
  await page.keyboard.press('Enter');
  await page.keyboard.up('Alt');
  await sleep(500);
  const full = await page.evaluate(() => {
    const c = document.getElementById('screen'), s = getComputedStyle(c);
    const inner = (a, b, c2) => parseFloat(a) - parseFloat(b) - parseFloat(c2);
    window.readers.snap('fullscreen');
    return { on: document.fullscreenElement === c,
             w: inner(s.width, s.paddingLeft, s.paddingRight),
             h: inner(s.height, s.paddingTop, s.paddingBottom) };
  });
  const still = await page.evaluate(() => window.readers.differ('title', 'fullscreen'));
  console.log(`Alt+Enter: fullscreen ${full.on}, picture ${full.w} x ${full.h}, ` +
              `${(still * 100).toFixed(0)}% of the title's pixels changed`);
  if (!full.on) fail('Alt+Enter did not go fullscreen');
  if (Math.abs(full.w / full.h - 4 / 3) > 0.01) fail('the fullscreen picture is not 4:3');
  if (still >= 0.5) fail('the game saw the Return of Alt+Enter');
  await page.evaluate(() => Module.zorFullscreen(false));
  await sleep(300);
  if (await page.evaluate(() => document.fullscreenElement !== null))
    fail('Module.zorFullscreen(false) did not leave fullscreen');

  await page.keyboard.press('Enter');
  await leftTitle(page, 'Return');

  // The arrow keys steer the craft: held towards the roomier side, it moves that way. A
  // drone may hit the craft (it blinks, or starts again elsewhere), so up to three tries.
  const craft = async () => {
    for (let i = 0; i < 20; ++i) {
      const at = await page.evaluate(() => window.readers.craft());
      if (at) return at;
      await sleep(50);
    }
    return null;
  };
  let moved = false;
  for (let attempt = 0; attempt < 3 && !moved; ++attempt) {
    const from = await craft();
    if (!from) continue;
    const key = from.x > 160 ? 'ArrowLeft' : 'ArrowRight';
    await page.keyboard.down(key);
    await sleep(500);
    const to = await craft();
    await page.keyboard.up(key);
    const dx = to ? to.x - from.x : 0;
    console.log(`${key} held: the craft from x ${from.x.toFixed(0)} to ` +
                (to ? to.x.toFixed(0) : 'out of sight'));
    moved = to !== null && (key === 'ArrowLeft' ? dx < -20 : dx > 20);
    await sleep(300);
  }
  if (!moved) fail('the arrow keys did not move the craft');
  const prevented = await page.evaluate(() => new Promise((resolve) => {
    window.addEventListener('keydown', (e) => resolve(e.defaultPrevented), { once: true });
    document.body.dispatchEvent(new KeyboardEvent('keydown', { code: 'ArrowDown', key: 'ArrowDown',
                                                              bubbles: true, cancelable: true }));
  }));
  if (!prevented) fail('the page kept the default action of an arrow key');

  // The sound: after the keys the page's AudioContext runs and its clock moves on.
  const audio = async () => page.evaluate(() => {
    const a = Module.zorWebAudio;
    return a && a.context ? { state: a.context.state, time: a.context.currentTime } : null;
  });
  const a0 = await audio();
  await sleep(500);
  const a1 = await audio();
  console.log(`the AudioContext: ${a1 ? a1.state : 'none'}, ` +
              (a0 && a1 ? `${((a1.time - a0.time) * 1000).toFixed(0)} ms of sound in 500 ms` : ''));
  if (!a1 || a1.state !== 'running') fail('the AudioContext does not run');
  else if (a1.time - a0.time < 0.25) fail('the AudioContext\'s clock stands still');

  // F2: the screenshot is offered as a download, and what arrives is the PNG.
  const downloads = mkdtempSync(join(tmpdir(), 'gemrun-downloads-'));
  const cdp = await page.target().createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.keyboard.press('F2');
  let shot = null;
  for (let i = 0; i < 50 && !shot; ++i) {
    await sleep(100);
    const name = readdirSync(downloads).find((n) => n.endsWith('.png'));
    if (name) shot = readFileSync(join(downloads, name));
  }
  const png = shot && shot.subarray(0, 8).equals(Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]));
  console.log(`F2: ${shot ? `a download of ${shot.length} bytes${png ? ', a PNG' : ''}` : 'no download'}`);
  if (!png) fail('F2 offered no PNG download');
  rmSync(downloads, { recursive: true, force: true });

  const timing = await page.evaluate(() => Module.zorDisplay.timing);
  console.log(`canvas driver, ${timing.frames} frames: converting ` +
              `${(timing.convertMs / timing.frames).toFixed(3)} ms, putting into the canvas ` +
              `${(timing.putMs / timing.frames).toFixed(3)} ms per frame`);
  if (errors.length) fail('page errors: ' + errors.join('; '));
  await opened.close();

  // A click on the canvas leaves the title as well.
  opened = await atTitle();
  const box = await opened.page.$eval('#screen', (c) => {
    const r = c.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await opened.page.mouse.click(box.x, box.y);
  await leftTitle(opened.page, 'a click');
  // Escape quits: the game ends with status 0 and says so, and the page closes its sound
  // without an error.
  await opened.page.keyboard.press('Escape');
  await opened.page.waitForFunction(() => window.gemrun.done, { timeout: 10000 });
  const end = await opened.page.evaluate(() => ({ status: window.gemrun.status,
                                                  quit: window.gemrun.lines.some((l) => l.includes('quit with')) }));
  console.log(`Escape: the game ended with status ${end.status}${end.quit ? ', "quit with"' : ''}`);
  if (end.status !== 0 || !end.quit) fail('Escape did not end the game as a quit');
  await sleep(300);
  if (opened.errors.length) fail('page errors: ' + opened.errors.join('; '));
} catch (e) {
  fail(String((e && e.stack) || e));
} finally {
  await opened.close();
}
process.exit(failed ? 1 : 0);
