// The browser's display driver and input devices in headless Chromium, on the probe
// program (input_probe.cpp): DOM input in, the engine's events out, with the SDL devices'
// codes and characters; the canvas holds the frame through the palette, shows a palette
// change at once, and shakes; the refresh's cost is printed.
//   node tests/web/input.mjs [build/web]
import { join } from 'node:path';
import { openPage, source } from './browser.mjs';

const buildDir = process.argv[2] || join(source, 'build', 'web');
let failed = false;
const check = (ok, what) => {
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
  if (!ok) failed = true;
};
const hex = (v) => '0x' + (v >>> 0).toString(16);
const NO_CHAR = 0xffffffff;
const down = (key) => 0x10000 | (key << 1);
const up = (key) => 0x10001 | (key << 1);

const { page, errors, close } = await openPage(buildDir, 'tests/web/input_probe.html');
try {
  await page.waitForFunction(() => globalThis.probe && globalThis.probe.ready, { timeout: 60000 });
  const lines = await page.evaluate(() => globalThis.probe.lines);
  for (const name of ['Web Keyboard', 'Web Pointer', 'Web Gamepad'])
    check(lines.includes(`Installing '${name}' Ver. 1.0 : OK`), `${name} installed`);

  // The events of the next frames after `act`, as [type, a, b].
  const events = async (act) => {
    await page.evaluate(() => { globalThis.probe.events = []; });
    await act();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    return page.evaluate(() => globalThis.probe.events);
  };
  const same = (got, want) =>
    got.length === want.length && got.every((e, i) => want[i].every((v, k) => (v >>> 0) === e[k]));
  const show = (list) => list.map((e) => '[' + e.map(hex).join(' ') + ']').join(' ');
  const expect = (got, want, what) =>
    check(same(got, want), what + (same(got, want) ? '' : `: got ${show(got)}, want ${show(want)}`));
  // A key event of the page's own making (a layout puppeteer does not have).
  const dispatch = (type, code, key) => page.evaluate((t, c, k) => {
    document.body.dispatchEvent(new KeyboardEvent(t, { code: c, key: k, bubbles: true, cancelable: true }));
  }, type, code, key);

  // Keys by place, characters by the key's value; [type, a, b] with b the modifier mask.
  const keys = [
    ['KeyA', [[down(0x41), 0x61, 0], [up(0x41), NO_CHAR, 0]]],
    ['Digit0', [[down(0x30), 0x30, 0], [up(0x30), NO_CHAR, 0]]],
    ['Enter', [[down(0x0d), 0x0d, 0], [up(0x0d), NO_CHAR, 0]]],
    ['NumpadEnter', [[down(0xae), 0x0d, 0], [up(0xae), NO_CHAR, 0]]],
    ['Escape', [[down(0xdb), 0x1b, 0], [up(0xdb), NO_CHAR, 0]]],
    ['ArrowLeft', [[down(0x92), NO_CHAR, 0], [up(0x92), NO_CHAR, 0]]],
    ['F1', [[down(0x81), NO_CHAR, 0], [up(0x81), NO_CHAR, 0]]],
    ['F12', [[down(0xd9), NO_CHAR, 0], [up(0xd9), NO_CHAR, 0]]],
    ['Backslash', [[down(0x5c), 0x5c, 0], [up(0x5c), NO_CHAR, 0]]],
    ['Numpad7', [[down(0xa7), NO_CHAR, 0], [up(0xa7), NO_CHAR, 0]]], // Num Lock off: Home
  ];
  for (const [code, want] of keys) expect(await events(() => page.keyboard.press(code)), want, code);
  expect(await events(async () => {
    await page.keyboard.down('ShiftLeft');
    await page.keyboard.press('Digit1');
    await page.keyboard.press('KeyA');
    await page.keyboard.down('ShiftRight');
    await page.keyboard.up('ShiftLeft');
    await page.keyboard.up('ShiftRight');
  }), [[down(0xd4), NO_CHAR, 2], [down(0x31), 0x21, 2], [up(0x31), NO_CHAR, 2],
       [down(0x41), 0x41, 2], [up(0x41), NO_CHAR, 2], [up(0xd4), NO_CHAR, 0]],
  'shift: "!" and "A", left and right shift as one key');
  expect(await events(async () => {
    await dispatch('keydown', 'KeyQ', 'a');
    await dispatch('keydown', 'Quote', '\u00e4');
    await dispatch('keydown', 'BracketLeft', 'Dead');
    await dispatch('keydown', 'Numpad7', '7'); // Num Lock on
    await dispatch('keydown', 'F13', 'F13');
    await dispatch('keyup', 'KeyW', 'z'); // never went down
  }), [[down(0x51), 0x61, 0], [down(0x27), 0xe4, 0], [down(0x5b), NO_CHAR, 0], [down(0xa7), 0x37, 0]],
  'another layout: the place names the key, the value its character');
  expect(await events(async () => {
    await page.evaluate(() => window.dispatchEvent(new FocusEvent('blur')));
  }), [[up(0x27), NO_CHAR, 0], [up(0x51), NO_CHAR, 0], [up(0x5b), NO_CHAR, 0], [up(0xa7), NO_CHAR, 0]],
  'the page losing the focus releases the keys held');
  const prevented = await page.evaluate(() => {
    const seen = {};
    const note = (e) => { seen[e.code] = e.defaultPrevented; };
    window.addEventListener('keydown', note);
    for (const [code, key, ctrl] of [['ArrowDown', 'ArrowDown', false], ['Space', ' ', false],
                                     ['KeyR', 'r', true], ['F13', 'F13', false]])
      document.body.dispatchEvent(new KeyboardEvent('keydown', { code, key, ctrlKey: ctrl,
                                                                bubbles: true, cancelable: true }));
    window.removeEventListener('keydown', note);
    return seen;
  });
  check(prevented.ArrowDown && prevented.Space && !prevented.KeyR && !prevented.F13,
        `default actions: arrow and space taken, Ctrl+R and F13 left to the browser ${JSON.stringify(prevented)}`);
  await events(async () => { // lets the keys of that check go
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Space');
  });

  // Alt+Enter: fullscreen, and the game sees Alt alone.
  const altEnter = await events(async () => {
    await page.keyboard.down('Alt');
    await page.keyboard.press('Enter');
    await page.keyboard.up('Alt');
    await new Promise((r) => setTimeout(r, 300));
  });
  expect(altEnter, [[down(0xd6), NO_CHAR, 4], [up(0xd6), NO_CHAR, 0]], 'Alt+Enter: no Return');
  const windowEvents = await page.evaluate(() => globalThis.probe.window);
  check(windowEvents.includes(5) && await page.evaluate(() => document.fullscreenElement !== null),
        `Alt+Enter: fullscreen (window events ${windowEvents})`);
  await page.evaluate(() => Module.zorFullscreen(false));
  await new Promise((r) => setTimeout(r, 300));
  check(await page.evaluate(() => document.fullscreenElement === null), 'the page\'s function leaves fullscreen');

  // A resize of the page's window is a window event; VideoScale keeps the canvas's size.
  await page.evaluate(() => { globalThis.probe.window = []; });
  const viewport = page.viewport();
  await page.setViewport({ width: 1000, height: 760 });
  await new Promise((r) => setTimeout(r, 200));
  check((await page.evaluate(() => globalThis.probe.window)).includes(4), 'resize: a window event');
  await page.setViewport(viewport);

  // The pointer in frame pixels: 320 x 200 shown 640 x 480.
  const box = await page.$eval('#screen', (c) => {
    const r = c.getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height };
  });
  check(box.w === 640 && box.h === 480, `canvas shown ${box.w} x ${box.h}`);
  const at = (x, y) => [box.x + x, box.y + y];
  const xy = (x, y) => ((x & 0xffff) | (y << 16)) >>> 0;
  expect(await events(async () => {
    await page.mouse.move(...at(100, 240));
    await page.mouse.down({ button: 'right' });
    await page.mouse.up({ button: 'right' });
    await page.mouse.move(...at(639.5, 479.5));
    await page.mouse.down();
    await page.mouse.move(box.x + 700, box.y + 520); // dragged off the canvas: clamped
    await page.mouse.up();
    await page.mouse.move(box.x + 700, box.y + 10); // off the canvas, no button: nothing
  }), [[0x20001, xy(50, 100), 0], [0x20004, xy(50, 100), 2], [0x20005, xy(50, 100), 0],
       [0x20001, xy(319, 199), 0], [0x20002, xy(319, 199), 1], [0x20001, xy(319, 199), 1],
       [0x20003, xy(319, 199), 0]],
  'pointer: moves, buttons and a drag in frame pixels');
  expect(await events(async () => {
    await page.mouse.move(...at(320, 240));
    await page.mouse.wheel({ deltaY: 100 });
    await page.mouse.wheel({ deltaY: -100 });
  }), [[0x20001, xy(160, 100), 0], [0x20008, -1, 0], [0x20008, 1, 0]],
  'the wheel: a step towards the user, a step away');

  // A gamepad of the standard mapping, put into the page in place of real ones.
  await page.evaluate(() => {
    const pad = { id: 'probe pad', index: 0, connected: true, mapping: 'standard', timestamp: 1,
                  axes: [0, 0, 0, 0],
                  buttons: Array.from({ length: 17 }, () => ({ pressed: false, value: 0 })) };
    globalThis.pad = pad;
    navigator.getGamepads = () => [globalThis.pad];
  });
  const padEvents = (act) => events(() => page.evaluate(act));
  expect(await padEvents(() => { globalThis.pad.buttons[0] = { pressed: true, value: 1 }; }),
         [[0x300c0, 0, 0], [0x30002, 0, 0]], 'gamepad: plugged in, A down');
  expect(await padEvents(() => {
    globalThis.pad.axes = [0.5, 0.1, 0, -1];
    globalThis.pad.buttons[7] = { pressed: true, value: 1 };
    globalThis.pad.buttons[12] = { pressed: true, value: 1 };
  }), [[0x30018, 0, 0], [0x30080, 16384, 0], [0x30086, -32768, 0], [0x3008a, 32767, 0]],
  'gamepad: d-pad up, stick x, right stick y, the right trigger (stick y in the dead zone)');
  expect(await padEvents(() => { navigator.getGamepads = () => []; }),
         [[0x30003, 0, 0], [0x30019, 0, 0], [0x30080, 0, 0], [0x30086, 0, 0], [0x3008a, 0, 0],
          [0x300c2, 0, 0]], 'gamepad: pulled out, its buttons released and axes centred');

  // The canvas: colour (x + 2y) mod 256 at (x, y), colour i = (i mod 64, i / 4, 63 - i mod 64).
  const widen = (c) => ((c & 63) << 2) | ((c & 63) >> 4);
  const colour = (i) => [widen(i & 63), widen(i >> 2), widen(63 - (i & 63)), 255];
  const pixel = (x, y) => page.evaluate((px, py) => Array.from(
    document.getElementById('screen').getContext('2d').getImageData(px, py, 1, 1).data), x, y);
  const points = [[0, 0], [1, 0], [100, 50], [319, 199], [37, 113]];
  let good = true;
  for (const [x, y] of points) {
    const want = colour((x + 2 * y) & 255), got = await pixel(x, y);
    if (got.join() !== want.join()) good = false, console.log(`  (${x}, ${y}): ${got} not ${want}`);
  }
  check(good, 'the canvas holds the frame through the widened palette');
  // A palette change shows at once, on the frame last refreshed (not on what was drawn since).
  await page.evaluate(() => { Module._probe_pause(1); Module._probe_fill(0); Module._probe_palette(200, 63, 0, 32); });
  const changed = await pixel(100, 50);
  check(changed.join() === [255, 0, widen(32), 255].join(), `palette change at once: ${changed}`);
  await page.evaluate(() => { Module._probe_palette(200, 200 & 63, 200 >> 2, 63 - (200 & 63)); });
  // The shake moves the picture down by shown rows: 12 of 240 are 10 of the frame's 200.
  await page.evaluate(() => { Module._probe_shake(12); Module._probe_refresh(); });
  const top = await pixel(5, 9), moved = await pixel(5, 10);
  check(top.join() === '0,0,0,255' && moved.join() === colour(0).join(),
        `shake 12: rows 0 to 9 black, the frame from row 10 (${top} / ${moved})`);
  await page.evaluate(() => { Module._probe_shake(0); });

  // Hooked for a larger frame, the driver shows nothing new until its video mode is set.
  const wider = await page.evaluate(() => {
    const w = Module._probe_rehook(640);
    Module._probe_fill(5);
    Module._probe_refresh();
    return w;
  });
  const kept = await pixel(5, 20);
  const back = await page.evaluate(() => { const w = Module._probe_rehook(320); Module._probe_refresh(); return w; });
  const shown = await pixel(5, 20);
  check(wider === 640 && kept.join() === colour(0).join() && back === 320 && shown.join() === colour(5).join(),
        `a hook for a larger frame waits for its video mode (${kept} / ${shown})`);

  const ms = await page.evaluate(() => Module._probe_refresh_ms(2000));
  console.log(`a refresh (320 x 200 converted and put into the canvas): ${(ms * 1000).toFixed(0)} us`);
  check(errors.length === 0, 'no page errors ' + errors.join('; '));
} catch (e) {
  check(false, String((e && e.stack) || e));
} finally {
  await close();
}
process.exit(failed ? 1 : 0);
