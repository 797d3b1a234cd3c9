// The shared and studio controls on the gallery page, against the real program: fader by
// pointer and wheel, cover art fetched at most six at a time, knob keys, dialog frame closing.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  freePort, makeHome, startStudio, openBrowser, run, readTrace, clearTrace, openStudioPage, finishRun,
} from './harness.mjs';

const buildDir = process.argv[2];
const home = makeHome('gallery');
let studio, browser, page;

const t = (fn, arg) => page.evaluate(fn, arg);
const galleryLog = (control) => t((c) => window.__zorviGallery.log.filter((e) => e.control === c), control);

// A short silent WAV file (no cover inside).
function wav(path) {
  const data = Buffer.alloc(800);
  const h = Buffer.alloc(44);
  h.write('RIFF', 0); h.writeUInt32LE(36 + data.length, 4); h.write('WAVE', 8);
  h.write('fmt ', 12); h.writeUInt32LE(16, 16); h.writeUInt16LE(1, 20); h.writeUInt16LE(1, 22);
  h.writeUInt32LE(8000, 24); h.writeUInt32LE(16000, 28); h.writeUInt16LE(2, 32); h.writeUInt16LE(16, 34);
  h.write('data', 36); h.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([h, data]));
}

// The most calls in flight at once, from their receive and answer times.
function maxOverlap(calls) {
  const edges = [];
  for (const c of calls) edges.push([c.received_ms, 1], [c.answered_ms, -1]);
  edges.sort((a, b) => a[0] - b[0] || a[1] - b[1]); // an answer before a call at the same time
  let now = 0, most = 0;
  for (const [, d] of edges) most = Math.max(most, (now += d));
  return most;
}

await run('gallery', [
  ['program, page and gallery start', async () => {
    studio = await startStudio(buildDir, home, await freePort());
    browser = await openBrowser(home);
    page = await openStudioPage(browser, studio);
    await t(() => window.__zorviTest.showGallery());
    await page.getByTestId('gallery').waitFor();
  }],
  ['the fader follows the pointer on its track and the wheel in small steps', async () => {
    const slider = page.getByTestId('volume-slider').locator('.volume-slider');
    const track = await slider.locator('.volume-slider-track').boundingBox();
    await page.mouse.move(track.x + track.width / 2, track.y + track.height * 0.1);
    await page.mouse.down();
    await page.mouse.move(track.x + track.width / 2, track.y + track.height / 2, { steps: 4 });
    await page.mouse.up();
    const changes = await galleryLog('volume');
    assert.equal(changes.at(-1).value, 0.25);
    const badge = await slider.locator('.volume-slider-badge').textContent();
    assert.ok(badge.includes('25%') && badge.includes('MASTER'), badge);
    // The thumb sits at the value, not at the pointer.
    const thumb = await slider.locator('.volume-slider-thumb').boundingBox();
    assert.ok(Math.abs(thumb.y + thumb.height / 2 - (track.y + track.height * 0.75)) <= 2);
    await page.mouse.move(track.x + track.width / 2, track.y + track.height / 2);
    await page.mouse.wheel(0, -100);
    await page.waitForFunction(() => window.__zorviGallery.log.filter((e) => e.control === 'volume').length >= 2
      && window.__zorviGallery.log.filter((e) => e.control === 'volume').at(-1).value !== 0.25);
    assert.ok(Math.abs((await galleryLog('volume')).at(-1).value - 0.27) < 1e-9);
  }],
  ['forty covers are fetched at most six at a time; a refused path is not asked again', async () => {
    const dir = join(home.root, 'covers');
    mkdirSync(dir);
    const paths = Array.from({ length: 40 }, (_, i) => join(dir, `track-${i}.wav`));
    for (const p of paths) wav(p);
    await clearTrace(studio);
    await t((ps) => window.__zorviGallery.setCovers(ps), [...paths, 'relative/track.wav']);
    let calls = [];
    for (let i = 0; i < 400; i++) {
      calls = (await readTrace(studio)).filter((e) => e.cmd === 'get_cover_art');
      if (calls.length === 41 && calls.every((c) => c.ok !== null)) break;
      await new Promise((r) => setTimeout(r, 25));
    }
    assert.equal(calls.length, 41);
    assert.deepEqual(new Set(calls.map((c) => c.args.path)).size, 41, 'a path asked twice');
    const most = maxOverlap(calls);
    assert.ok(most <= 6, `${most} cover requests at once`);
    const refused = calls.find((c) => c.args.path === 'relative/track.wav');
    assert.deepEqual([refused.ok, refused.error], [false, 'File path must be absolute']);
    const imgs = page.getByTestId('covers').locator('img');
    await page.waitForFunction(() =>
      document.querySelectorAll('[data-testid="covers"] img[src^="data:image/svg"]').length === 41);
    assert.equal(await imgs.count(), 41);
    // Shown again later: answered from the page's cache, not asked again.
    await t(() => window.__zorviGallery.setCovers([]));
    await t(() => window.__zorviGallery.setCovers(['relative/track.wav']));
    await page.waitForFunction(() =>
      document.querySelector('[data-testid="covers"] img')?.src.startsWith('data:image/svg'));
    assert.equal((await readTrace(studio)).filter((e) => e.cmd === 'get_cover_art').length, 41);
  }],
  ['knob keys: an arrow adds one step, Home goes to the minimum as a change only', async () => {
    const knob = page.getByTestId('rotary-knob-linear').locator('.rotary-knob');
    await knob.focus();
    await page.keyboard.press('ArrowUp');
    assert.equal(await knob.getAttribute('aria-valuenow'), '5.5');
    await page.keyboard.press('Home');
    assert.equal(await knob.getAttribute('aria-valuenow'), '0');
    assert.deepEqual((await galleryLog('knob-linear')).map((e) => [e.event, e.value]),
      [['change', 5.5], ['input', 5.5], ['change', 0]]);
  }],
  ['a dialog frame reports close on a backdrop click, not on Escape in its text field', async () => {
    await page.getByTestId('open-dialog').click();
    const frame = page.getByTestId('dialog-frame');
    await frame.waitFor();
    await page.getByTestId('dialog-input').fill('typed');
    await page.getByTestId('dialog-input').press('Escape');
    assert.deepEqual(await galleryLog('dialog'), []);
    assert.equal(await frame.count(), 1);
    const box = await frame.boundingBox();
    await page.mouse.click(box.x + 5, box.y + box.height - 5);
    assert.deepEqual((await galleryLog('dialog')).map((e) => e.event), ['close']);
    await frame.waitFor({ state: 'detached' });
  }],
  ['no console error, CSP violation or page dialog', async () => {
    assert.deepEqual(browser.problems, []);
  }],
], finishRun(home, () => ({ page, browser, studio })));
