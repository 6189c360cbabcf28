// What the page's browser tests share: Chromium started through puppeteer-core (the
// browser named by CHROMIUM, else chromium on PATH), the page's build folder served on
// 127.0.0.1, and the page opened with its arguments.
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const source = resolve(here, '../..');
const require = createRequire(join(source, 'web', 'package.json'));
const puppeteer = require('puppeteer-core');
const { serve } = await import(join(source, 'web', 'serve.mjs'));

function chromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('which', [name], { encoding: 'utf8' }).trim();
    } catch {}
  }
  throw new Error('no Chromium found: install it or set CHROMIUM');
}

// Opens the page of `buildDir` with the query `query`; returns { browser, page, close }.
export async function openPage(buildDir, query, { audio = false } = {}) {
  const { server, url } = await serve(buildDir);
  const profile = mkdtempSync(join(tmpdir(), 'gemrun-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update',
                '--disable-sync', `--user-data-dir=${profile}`];
  // Chromium refuses to start as root without it; other users keep the sandbox.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  if (audio) args.push('--autoplay-policy=no-user-gesture-required');
  const browser = await puppeteer.launch({ executablePath: chromium(), headless: true, args,
                                           userDataDir: profile, protocolTimeout: 600000 });
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url + query, { waitUntil: 'load' });
  const close = async () => {
    await browser.close();
    server.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { browser, page, errors, close, url };
}
