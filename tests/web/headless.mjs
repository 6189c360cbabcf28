// The page plays the kept event script on the stepped clock in headless Chromium: its frame
// hashes must equal the native run's (tests/demo/gemrun.hashes), and its sound, mixed in
// the same stepped way, must not be silent and must carry the music.
//   node tests/web/headless.mjs BUILD_DIR
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { openPage, source } from './browser.mjs';

const buildDir = process.argv[2] || join(source, 'build', 'web');
const started = Date.now();
const { page, errors, close } = await openPage(buildDir, '?headless');
let failed = false;
const fail = (text) => {
  console.log('FAIL: ' + text);
  failed = true;
};
try {
  await page.waitForFunction(() => window.gemrun && window.gemrun.done, { timeout: 600000,
                                                                          polling: 500 });
  const result = await page.evaluate(async () => {
    const read = (path) => {
      try {
        return Module.FS.readFile(path);
      } catch {
        return null;
      }
    };
    const hashes = read('/out/hashes.txt');
    const wav = read('/out/sound.wav');
    // The screenshot the script takes, decoded by the browser's own PNG reader.
    const shot = read('/out/gemrun_000.png');
    let decoded = null;
    if (shot) {
      const bitmap = await createImageBitmap(new Blob([shot], { type: 'image/png' }));
      decoded = { width: bitmap.width, height: bitmap.height };
    }
    return { status: window.gemrun.status, lines: window.gemrun.lines, decoded,
             offered: window.gemrun.offered || [],
             hashes: hashes && new TextDecoder().decode(hashes),
             wav: wav && Array.from(wav), ready: window.gemrun.ready - window.gemrun.started };
  });
  console.log(`page ready after ${result.ready.toFixed(0)} ms; run took ${Date.now() - started} ms`);
  for (const line of result.lines) console.log('  page: ' + line);
  if (result.status !== 0) fail(`the game ended with status ${result.status}`);
  if (!result.hashes) throw new Error('the page wrote no /out/hashes.txt');

  if (!result.decoded || result.decoded.width !== 320 || result.decoded.height !== 200)
    fail(`the screenshot does not decode as a 320 x 200 PNG: ${JSON.stringify(result.decoded)}`);
  if (!result.offered.includes('/out/gemrun_000.png')) fail('the screenshot was not offered');

  // The frames: every hash as the native run's, in order.
  const parse = (text) => Object.fromEntries(text.trim().split('\n').map((l) => l.split(' ')));
  const want = parse(readFileSync(join(source, 'tests/demo/gemrun.hashes'), 'utf8'));
  const got = parse(result.hashes);
  if (got.frames !== want.frames) fail(`${got.frames} frames, the native run has ${want.frames}`);
  const n = Math.min(Number(got.frames), Number(want.frames));
  let first = -1;
  for (let i = 0; i < n && first < 0; ++i) if (got[i] !== want[i]) first = i;
  if (first >= 0) fail(`frame ${first} differs from the native run's (${got[first]} != ${want[first]})`);
  else console.log(`${n} frames, every hash the native run's`);

  // The sound: a 16-bit stereo WAV of 735 sample frames per frame.
  const wav = Uint8Array.from(result.wav || []);
  if (wav.length < 44) throw new Error('the page wrote no /out/sound.wav');
  const view = new DataView(wav.buffer);
  let offset = 12, data = null;
  while (offset + 8 <= wav.length) {
    const id = String.fromCharCode(...wav.slice(offset, offset + 4));
    const size = view.getUint32(offset + 4, true);
    if (id === 'data') data = new Int16Array(wav.buffer.slice(offset + 8, offset + 8 + size));
    offset += 8 + size + (size & 1);
  }
  if (!data) throw new Error('the WAV has no data chunk');
  const frames = data.length / 2;
  if (frames !== Number(want.frames) * 735) fail(`${frames} sample frames, want ${want.frames} x 735`);
  // Loudness (RMS) over a stretch of frames.
  const rms = (fromFrame, toFrame) => {
    let sum = 0, count = 0;
    for (let i = fromFrame * 735 * 2; i < Math.min(toFrame * 735 * 2, data.length); ++i)
      sum += data[i] * data[i], ++count;
    return count ? Math.sqrt(sum / count) : 0;
  };
  const whole = rms(0, Number(want.frames));
  // The title: the intro is skipped at frame 150 and RETURN comes 90 frames into the title,
  // so frames 200 to 240 hold the title's music and no sound effect.
  const title = rms(200, 240);
  console.log(`sound: RMS ${whole.toFixed(0)} over the run, ${title.toFixed(0)} over the title's music`);
  if (whole < 100) fail('the run is silent');
  if (title < 100) fail('the title has no music');
  if (errors.length) fail('page errors: ' + errors.join('; '));
} catch (e) {
  fail(String(e && e.stack || e));
} finally {
  await close();
}
process.exit(failed ? 1 : 0);
