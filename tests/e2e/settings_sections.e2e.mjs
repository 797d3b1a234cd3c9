// The Studio Settings sections against the real program: the section list, sleep prevention,
// monitoring devices, recording with the compliance logger, transitions, appearance and about.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import * as harness from './harness.mjs';

const { freePort, makeHome, startStudio, openBrowser, tool, run, until, finishRun } = harness;
const buildDir = process.argv[2];
const home = makeHome('settings-sections');
const comp = join(home.root, 'comp');
mkdirSync(comp);
let studio, browser, page;

const pageCalls = async (...cmds) =>
  (await harness.readTrace(studio)).filter((e) => e.client === 'page' && cmds.includes(e.cmd));
const section = (id) => page.locator(`.settings-section-button[data-section="${id}"]`);
const content = () => page.locator('.settings-content');

// One save_settings about a second after the change, carrying the patch.
async function savedOnce(fields) {
  const saves = await until('one save_settings', async () => {
    const s = await pageCalls('save_settings');
    return s.length > 0 && s;
  });
  await page.waitForTimeout(300);
  const all = await pageCalls('save_settings');
  assert.equal(all.length, 1, JSON.stringify(all.map((e) => e.args.s && Object.keys(e.args.s).length)));
  for (const [k, v] of Object.entries(fields)) assert.deepEqual(saves[0].args.s[k], v, k);
  return saves[0].args.s;
}

async function choose(scope, option) {
  await scope.locator('.select-button').click();
  await scope.locator('.select-option', { hasText: option }).first().click();
}

await run('settings_sections', [
  ['the program starts and the page opens on Studio Settings', async () => {
    studio = await startStudio(buildDir, home, await freePort());
    browser = await openBrowser(home);
    page = await browser.context.newPage();
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.clock.install();
    await page.goto(studio.url);
    // hang bound: the page's start-up, seconds on a quiet machine, far more with the cores busy.
    await page.waitForFunction(() => '__zorviTest' in window, null, { timeout: 120000 });
    await page.locator('.topbar-settings').click();
    await page.getByTestId('studio-settings').waitFor();
  }],
  ['eight sections in order; broadcast again after a visit elsewhere', async () => {
    const ids = await page.locator('.settings-section-button').evaluateAll((b) => b.map((x) => x.dataset.section));
    assert.deepEqual(ids, ['broadcast', 'recording', 'playout', 'automation', 'monitoring', 'crossfade', 'appearance', 'about']);
    await section('about').click();
    await content().getByText('Terms & EULA').waitFor();
    await page.locator('.topbar-tab', { hasText: 'Broadcast' }).click();
    await page.locator('.topbar-settings').click();
    await page.getByTestId('settings-section-broadcast').waitFor();
  }],
  ['the sleep switch saves the negation once; the badge follows the setting', async () => {
    await content().getByText('ACTIVE ON-AIR').waitFor();
    await harness.clearTrace(studio);
    await page.getByRole('switch', { name: 'Toggle system sleep prevention during broadcast' }).click();
    await savedOnce({ preventSleepDuringBroadcast: false });
    assert.equal(await content().getByText('ACTIVE ON-AIR').count(), 0);
  }],
  ['monitoring offers only output devices and sets MON and PFL', async () => {
    await section('monitoring').click();
    const mon = page.getByTestId('set_mon_device');
    await harness.clearTrace(studio);
    await mon.getByRole('button', { name: 'Set Output' }).click();
    await page.waitForTimeout(200);
    assert.deepEqual(await pageCalls('set_mon_device'), []);
    await mon.locator('.select-button').click();
    const offered = await mon.locator('.select-option').allTextContents();
    assert.deepEqual(offered.sort(), ['zorvi-virtual-mon', 'zorvi-virtual-out']);
    await mon.locator('.select-option', { hasText: 'zorvi-virtual-mon' }).click();
    await mon.getByRole('button', { name: 'Set Output' }).click();
    await mon.getByText('✓ MON device set').waitFor();
    const sent = await pageCalls('set_mon_device');
    assert.equal(sent.length, 1);
    assert.deepEqual(Object.keys(sent[0].args), ['deviceId']);
    await page.clock.fastForward(2000);
    await until('the feedback cleared', async () => (await mon.locator('.monitoring-feedback').count()) === 0);
    await harness.failNext(studio, 'set_mon_device', 'device went away');
    await mon.getByRole('button', { name: 'Set Output' }).click();
    await mon.getByText('✗ device went away').waitFor();
    await page.clock.fastForward(2500);
    assert.equal(await mon.getByText('✗ device went away').count(), 1);
    const pfl = page.getByTestId('select_pfl_device');
    await choose(pfl, 'zorvi-virtual-out');
    await pfl.getByRole('button', { name: 'Set Output' }).click();
    await pfl.getByText('✓ PFL device set').waitFor();
  }],
  ['transitions: a preset, the master clamp and the threshold clamp', async () => {
    await section('crossfade').click();
    await page.clock.fastForward(1500);
    await harness.clearTrace(studio);
    await page.locator('[data-preset="fast-talk-radio"]').click();
    await savedOnce({
      crossfadePreset: 'fast-talk-radio', crossfadeCurve: 'equal-power', crossfadeDurationMs: 1200,
      crossfadeDurationToAms: 1100, crossfadeDurationToBms: 1300, crossfadeMinTrackSecs: 20,
      gapKillerThresholdDb: -26, gapKillerIgnoreSpikesMs: 12, crossfadeEnabled: true, gapKillerEnabled: true,
    });
    // The page's clock stands while both clamps are typed, so they make one save however slowly
    // they are typed, and none of it is sent before the trace is cleared.
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await harness.clearTrace(studio);
    const master = page.locator('input[data-edit="master"]');
    await master.fill('13000');
    await master.press('Enter');
    assert.equal(await master.inputValue(), '12000');
    await content().getByText('Custom Tuning').waitFor();
    const threshold = page.locator('input[data-edit="threshold"]');
    await threshold.fill('-90');
    await threshold.press('Enter');
    assert.equal(await threshold.inputValue(), '-80');
    await page.clock.resume();
    const s = await savedOnce({ crossfadeDurationMs: 12000, crossfadeDurationToAms: 12000, crossfadeDurationToBms: 12000, gapKillerThresholdDb: -80, crossfadePreset: 'custom' });
    assert.equal(typeof s.crossfadeDurationMs, 'number');
  }],
  ['appearance: dark mode, the ocean palette and a custom colour', async () => {
    await section('appearance').click();
    await page.locator('[data-mode="dark"]').click();
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    await page.locator('[data-color="ocean"]').click();
    await page.waitForFunction(() => document.documentElement.dataset.colorTheme === 'ocean');
    const primary = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--color-primary').trim());
    assert.equal(primary, 'oklch(60% 0.17 245)');
    await page.locator('[data-color="custom"]').click();
    await page.clock.fastForward(1500);
    // The custom theme's own save (with the default colour) lands before the clear.
    await until('the custom theme saved', async () =>
      (await pageCalls('save_settings')).some((e) => e.args.s?.colorTheme === 'custom'));
    await harness.clearTrace(studio);
    const hex = page.getByLabel('Hex colour');
    await hex.fill('6366f1');
    assert.equal(await hex.inputValue(), '#6366F1');
    assert.equal(await page.getByTestId('colour-hsl').textContent(), 'hsl(239°, 84%, 67%)');
    await savedOnce({ colorTheme: 'custom', customColorHex: '#6366F1' });
  }],
  ['about shows the version from the shell and opens both legal tabs', async () => {
    await section('about').click();
    await until('the version', async () => (await page.getByTestId('about-version').textContent()).includes('0.21.1'));
    assert.equal(await content().getByText('zorvi Desktop').count(), 1);
    for (const [button, tab] of [['Third-Party Notices', 'third-party'], ['Terms & EULA', 'terms']]) {
      await content().getByRole('button', { name: button }).click();
      await page.locator(`[data-testid="legal-body"][data-tab="${tab}"]`).waitFor();
      await page.keyboard.press('Escape');
      await until('the legal dialog closed', async () => (await page.getByTestId('legal-body').count()) === 0);
    }
  }],
  ['recording: the compliance logger set up, started and shown', async () => {
    await section('recording').click();
    await page.getByTestId('compliance-figures').waitFor();
    assert.match(await page.getByTestId('compliance-figures').textContent(), /Available Free Disk.* Free$/);
    await harness.scriptDialog(studio, comp);
    await page.clock.fastForward(1500);
    await harness.clearTrace(studio);
    const compField = content().locator('.settings-field', { hasText: 'Compliance Archive Directory' });
    await compField.getByRole('button', { name: 'Browse' }).click();
    await until('the folder shown', async () => (await compField.locator('input').inputValue()) === comp);
    await content().getByRole('button', { name: 'Compliance Logger Disabled' }).click();
    await savedOnce({ complianceLoggerEnabled: true, complianceLoggerDir: comp });
    // hang bound: the logger's encoder starts and writes its first block, a second or two quiet.
    await until('a compliance part file', async () => readdirSync(comp).some((f) => /^compliance_.*\.part$/.test(f)), 120000);
    await content().getByText('Continuous 24/7').waitFor();
    const bitrate = content().locator('.settings-field', { hasText: 'Bitrate' }).filter({ hasText: 'kbps (Broadcast' });
    await choose(content().locator('.settings-field', { hasText: 'Compliance Audio Format' }), 'WAV — Linear PCM');
    assert.equal(await bitrate.locator('.select-button').isDisabled(), true);
    assert.match(await bitrate.locator('.select-label').textContent(), /^128 kbps/);
    await choose(content().locator('.settings-field', { hasText: 'Compliance Audio Format' }), 'MP3');
    await page.clock.fastForward(1500);
    // The format's own save must have landed before the trace is cleared, or a loaded machine
    // records it after the clear and it reads as the bitrate's.
    await until('the format saved', async () =>
      (await pageCalls('save_settings')).some((e) => e.args.s?.complianceLoggerFormat === 'mp3'));
    await harness.clearTrace(studio);
    await choose(content().locator('.settings-field', { hasText: 'Encoding Bitrate' }), '256 kbps');
    await savedOnce({ programRecordingBitrate: 256, complianceLoggerFormat: 'mp3', complianceLoggerBitrate: 128 });
  }],
  ['a programme recording started by tool shows its panel', async () => {
    const r = await tool(studio, 'start_program_recording', { programId: 'p1', title: 'Morning' });
    assert.equal(r.status, 200, JSON.stringify(r.body));
    const panel = page.getByTestId('program-recording-live');
    await panel.waitFor();
    assert.match(await panel.textContent(), /^Morning \(\d+m \d\ds\).+ written$/);
    assert.equal((await tool(studio, 'stop_program_recording')).status, 200);
  }],
  ['no console error, CSP violation or page dialog', async () => {
    assert.deepEqual(browser.problems, []);
  }],
], finishRun(home, () => ({ page, browser, studio })));
