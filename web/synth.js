// Prepares the MIDI synthesizer of the browser build before the program starts: FluidSynth
// built to WebAssembly (libfluidsynth-2.4.6.js) and its wrapper (js-synthesizer.js), both
// beside this file. Their start is asynchronous, so this script holds the program's start
// (Module.preRun with a run dependency) until they are ready; the program's MIDI driver
// then creates its synthesizers on globalThis.ZorSynth. Load this script after the page
// sets up its Module object, if it does, and before the program's own script (a page that
// makes its Module with a factory awaits ZorSynth.promise before it calls the factory).
//
// globalThis.ZorSynth: ready (true once usable), error (why not, or null), promise
// (settles when prepared or failed), and the driver's own records (synths, lastId).
(function () {
  'use strict';
  const here = document.currentScript ? document.currentScript.src : location.href;
  const z = (globalThis.ZorSynth = {
    ready: false,
    error: null,
    promise: null,
    JSSynth: null,
    fluid: null,
    synths: {},
    lastId: 0,
  });

  function fetchText(name) {
    return fetch(new URL(name, here)).then((r) => {
      if (!r.ok) throw new Error(name + ': HTTP ' + r.status);
      return r.text();
    });
  }

  async function prepare() {
    const [fluidText, wrapperText] = await Promise.all([
      fetchText('libfluidsynth-2.4.6.js'),
      fetchText('js-synthesizer.js'),
    ]);
    // Each runs in a function scope of its own: the synthesizer's module is an Emscripten
    // program too, and as a plain script its global "Module" would be the game's.
    const fluid = new Function(fluidText + '\n;return Module;')();
    const wrapper = { exports: {} };
    new Function('module', 'exports', wrapperText)(wrapper, wrapper.exports);
    const JSSynth = wrapper.exports;
    JSSynth.Synthesizer.initializeWithFluidSynthModule(fluid);
    await JSSynth.waitForReady();
    z.fluid = fluid;
    z.JSSynth = JSSynth;
    z.ready = true;
  }

  z.promise = prepare().catch((e) => {
    z.error = String(e && e.message ? e.message : e);
    console.error('MIDI synthesizer not available: ' + z.error);
  });

  // The program starts once the synthesizer is prepared (or has failed: music then stays
  // off with the kit's error, and the game runs on).
  const M = (globalThis.Module = globalThis.Module || {});
  M.preRun = [].concat(M.preRun || []);
  M.preRun.push(function () {
    if (z.ready || z.error || !M.addRunDependency) return;
    M.addRunDependency('zor-synth');
    z.promise.then(() => M.removeRunDependency('zor-synth'));
  });
})();
