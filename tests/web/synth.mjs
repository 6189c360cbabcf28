// The browser's sound drivers, in headless Chromium on the probe program (synth_probe.cpp):
// the MIDI driver plays a note through the kit's contract, with the energy of native
// FluidSynth's render of that note with the same SoundFont, and its controller, pitch
// wheel and program messages change the sound as they should; the output stays silent
// until a click and then delivers exactly the frames the kit renders into its node, and
// pulls nothing once closed; detection answers at the browser's rate; the kit's timer runs
// its events without threads, and in manual mode only when polled.
//
//   node tests/web/synth.mjs BUILD_DIR
// (the web build's folder: synth.js and the synthesizer's two scripts at its root, the
// probe in tests/web/).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openPage, source } from './browser.mjs';

const buildDir = process.argv[2] || join(source, 'build', 'web');
const soundFont = '/usr/share/sounds/sf2/TimGM6mb.sf2';

let failures = 0;
function check(ok, what) {
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
  if (!ok) failures++;
}

// Native FluidSynth's render of the probe's note: piano, key 60, velocity 100, one second
// held and half a second after, at 44.1 kHz with gain 0.2; the RMS of its first 1.5 s
// (FluidSynth renders on while the note dies away), as long as the probe's render.
function nativeRms() {
  const track = Buffer.from([
    0x00, 0xc0, 0x00, 0x00, 0x90, 0x3c, 0x64, // program 0, note on at 0
    0x81, 0x40, 0x80, 0x3c, 0x00, // note off after 192 ticks (1 s at 96 per half second)
    0x60, 0xff, 0x2f, 0x00, // the end after 96 more
  ]);
  const head = Buffer.from([0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0, 96]);
  const size = Buffer.alloc(4);
  size.writeUInt32BE(track.length);
  const dir = mkdtempSync(join(tmpdir(), 'zor-synth-'));
  try {
    const mid = join(dir, 'note.mid');
    const raw = join(dir, 'note.raw');
    writeFileSync(mid, Buffer.concat([head, Buffer.from('MTrk'), size, track]));
    execFileSync('fluidsynth', ['-niq', '-g', '0.2', '-r', '44100', '-T', 'raw', '-O', 's16',
      '-E', 'little', '-F', raw, soundFont, mid], { stdio: ['ignore', 'ignore', 'inherit'] });
    const pcm = readFileSync(raw);
    const n = 2 * 66150;
    if (pcm.length < 2 * n) throw new Error(`native render of ${pcm.length} bytes only`);
    let sum = 0;
    for (let i = 0; i < n; i++) sum += (pcm.readInt16LE(2 * i) / 32768) ** 2;
    return Math.sqrt(sum / n);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const { page, errors, close } = await openPage(buildDir, 'tests/web/synth_probe.html');
try {
  await page.waitForFunction(() => globalThis.probe && globalThis.probe.done, { timeout: 60000 });
  const p = await page.evaluate(() => globalThis.probe);

  // The MIDI driver.
  check(p.synthBound && p.synthBlock === 64, 'HMIMDRV.386 bound, blocks of 64 frames');
  check(!p.missingOpened && p.missingCode === 5 && p.missingError.includes('/data/none.sf2'),
    `a missing SoundFont is refused with code 5: "${p.missingError}"`);
  check(!p.earlyOpened && p.earlyCode === 4, 'refused with code 4 before the page has it ready');
  check(p.synthOpened, `the synthesizer opens with the SoundFont ${p.synthError}`);
  // FluidSynth's effects keep a tiny offset against denormals: below one 16-bit step.
  check(p.peakBefore < 1 / 32768, `silence before the first note (peak ${p.peakBefore})`);
  const native = nativeRms();
  const ratio = p.synthRms / native;
  check(p.synthRms > 1e-3 && ratio > 0.8 && ratio < 1.25,
    `the note's RMS ${p.synthRms.toFixed(5)}, native FluidSynth's ${native.toFixed(5)} ` +
    `(ratio ${ratio.toFixed(3)})`);

  // The messages, on a flute's A (440 Hz: a period of 100.2 frames): controller 7 at 0
  // silences it, the pitch wheel's ends move it two semitones up and down, and a program
  // change to the piano is another sound.
  const c = p.cases;
  check(c.plain.period >= 99 && c.plain.period <= 101, `the flute's period ${c.plain.period}`);
  check(c.volume0.rms < c.plain.rms / 100, `volume 0: RMS ${c.volume0.rms} (${c.plain.rms})`);
  check(c.bendUp.period >= 88 && c.bendUp.period <= 91 && c.bendDown.period >= 111 &&
    c.bendDown.period <= 114, `bent up ${c.bendUp.period}, down ${c.bendDown.period} (89.3, 112.5)`);
  check(Math.abs(c.piano.rms - c.plain.rms) > 0.2 * c.plain.rms,
    `the piano's RMS ${c.piano.rms.toFixed(5)}, the flute's ${c.plain.rms.toFixed(5)}`);

  // Detection.
  const rate = await page.evaluate(() => {
    const c = new AudioContext();
    const r = c.sampleRate;
    c.close();
    return r;
  });
  check(p.detectBound && p.detectKnown === 0 && p.detectRate === rate && p.detectChannels === 2,
    `HMIDET.386 finds the output at the browser's rate (${p.detectRate} Hz)`);
  check(p.detectUnknown === 1, 'an ID outside the probe list is not found');

  // The output: nothing pulled while the context is suspended, as browsers keep it until a
  // gesture (headless Chromium may let it start at once: it is suspended here then), and
  // a click resumes it.
  check(p.outputBound && p.outputOpen === 0 && p.outputRate === 44100 && p.outputBuffer === 512,
    `HMIDRV.386 opens at 44100 Hz with a node of 512 frames ${p.outputError}`);
  const waiting = await page.evaluate(async () => {
    const context = Module.zorWebAudio.context;
    const atOpen = context.state;
    await context.suspend();
    const at = Module._probe_frames_pulled();
    await new Promise((r) => setTimeout(r, 300));
    return { atOpen, state: context.state, pulled: Module._probe_frames_pulled() - at };
  });
  check(waiting.state === 'suspended' && waiting.pulled === 0,
    `suspended (${waiting.atOpen} at open): ${waiting.pulled} frames pulled in 300 ms`);
  await page.mouse.click(5, 5);
  const resumed = await page.evaluate(async () => {
    const at = Module._probe_frames_pulled();
    await new Promise((r) => setTimeout(r, 300));
    return { state: Module.zorWebAudio.context.state, pulled: Module._probe_frames_pulled() - at };
  });
  check(resumed.state === 'running' && resumed.pulled > 0,
    `after a click: ${resumed.state}, ${resumed.pulled} frames pulled in 300 ms`);

  // What the node puts out, taken by a second node behind it in the same context.
  const taken = await page.evaluate(() => new Promise((done) => {
    const rec = Module.zorWebAudio;
    const tap = rec.context.createScriptProcessor(4096, 2, 2);
    const left = [];
    const right = [];
    tap.onaudioprocess = (e) => {
      left.push(...e.inputBuffer.getChannelData(0));
      right.push(...e.inputBuffer.getChannelData(1));
      if (left.length >= 32768) {
        tap.onaudioprocess = null;
        rec.node.disconnect(tap);
        done({ left, right });
      }
    };
    rec.node.connect(tap);
    tap.connect(rec.context.destination);
  }));
  // The longest run of frames that are the sawtooth, frame after frame: eight of the node's
  // buffers at least (a loaded machine may drop a buffer between the two nodes).
  let run = 0;
  let best = 0;
  let prev = null;
  for (let i = 0; i < taken.left.length; i++) {
    const k = taken.left[i] * 32768 / 64 + 256;
    const exact = Number.isInteger(k) && k >= 0 && k < 512 && taken.right[i] === -taken.left[i];
    run = exact && prev !== null && k === (prev + 1) % 512 ? run + 1 : exact ? 1 : 0;
    prev = exact ? k : null;
    best = Math.max(best, run);
  }
  check(best >= 4096, `the node delivers the kit's frames exactly (${best} in a row of ` +
    `${taken.left.length} taken)`);

  // Closed: no pull after it returns.
  const closed = await page.evaluate(async () => {
    Module._probe_close_output();
    const at = Module._probe_frames_pulled();
    await new Promise((r) => setTimeout(r, 300));
    return { before: at, after: Module._probe_frames_pulled(), open: !!Module.zorWebAudio };
  });
  check(closed.after === closed.before && !closed.open,
    `closed: ${closed.after - closed.before} frames pulled after the close`);

  // The timer: the page's interval runs the 100 Hz event; in manual mode only the poll does.
  check(p.timerStart === 0 && p.timerRegister === 0, 'the timer starts without a thread');
  const ticks = await page.evaluate(async () => {
    const a = Module._probe_timer_calls();
    await new Promise((r) => setTimeout(r, 500));
    return Module._probe_timer_calls() - a;
  });
  check(ticks > 10, `the 100 Hz event ran ${ticks} times in 500 ms`);
  const manual = await page.evaluate(async () => {
    const switched = Module._probe_timer_manual();
    await new Promise((r) => setTimeout(r, 300));
    const unpolled = Module._probe_timer_calls();
    const polled = Module._probe_timer_poll();
    return { switched, unpolled, polled, calls: Module._probe_timer_calls() };
  });
  check(manual.switched === 1 && manual.unpolled === 0 && manual.polled > 10 &&
    manual.calls === manual.polled,
    `manual mode: ${manual.unpolled} calls unpolled, ${manual.polled} made by the poll`);
  for (const e of errors) check(false, 'page error: ' + e);
} finally {
  await close();
}
if (failures) {
  console.log(`${failures} check(s) failed`);
  process.exit(1);
}
console.log('all checks passed');
