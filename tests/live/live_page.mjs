// The live page in a real browser (Debian's Chromium through puppeteer-core):
// node live_page.mjs URL FAILING_STATION KILL_PID KILLED_STATION DB_PID SHOT
// Every step waits on a condition of the page; none sleeps. Prints "ok STEP"
// per step, and "FAIL STEP: why" and exit 1 at the first that fails.
import puppeteer from 'puppeteer-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [url, failing, killPid, killed, dbPid, shot] = process.argv.slice(2);
const profile = mkdtempSync(join(tmpdir(), 'zvline-chromium-'));
const problems = [];
let browser;

async function step(name, body) {
  try {
    await body();
    console.log('ok ' + name);
  } catch (e) {
    console.log('FAIL ' + name + ': ' + (e && e.message ? e.message : e));
    throw e;
  }
}

const wait = (page, fn, ...args) => page.waitForFunction(fn, { timeout: 15000, polling: 50 }, ...args);

try {
  browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    userDataDir: profile,
    args: ['--disable-gpu', '--no-first-run', '--no-default-browser-check', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--mute-audio', '--window-size=1200,1000',
           ...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [])],
  });
  const page = await browser.newPage();
  await page.setViewport({ width: 1200, height: 1000 });
  page.on('console', m => { if (m.type() === 'error' || m.type() === 'warn') problems.push('console ' + m.type() + ': ' + m.text()); });
  page.on('pageerror', e => problems.push('page error: ' + e.message));
  page.on('requestfailed', r => { if (!r.url().endsWith('/events')) problems.push('request failed: ' + r.url()); });
  page.on('response', r => { if (r.status() >= 400) problems.push('HTTP ' + r.status() + ': ' + r.url()); });

  await step('the page loads', async () => {
    await page.goto(url, { waitUntil: 'load' });
    await page.evaluate(() => { window.sameDocument = true; });
  });
  await step('a tile per station appears', () =>
    wait(page, () => document.querySelectorAll('.tile').length === 3 &&
                     [...document.querySelectorAll('.tile .serial')].every(s => /ZV|MK/.test(s.textContent))));
  await step('the Pareto chart is drawn by Chart.js', () =>
    wait(page, () => window.Chart && Chart.getChart(document.getElementById('pareto')) !== undefined));
  await step('the failing handset turns its tile', () =>
    wait(page, uid => document.querySelector('.tile[data-uid="' + uid + '"]')?.dataset.state === 'failing', failing));
  await step('and raises the alarms: its first-pass yield and its item', () =>
    wait(page, uid => document.querySelector('#alarms li[data-kind="fpy"][data-station="' + uid + '"]') &&
                      [...document.querySelectorAll('#alarms li[data-kind="item"]')].some(l => l.textContent.startsWith('HW@KBD')),
         failing));
  await step('the Pareto names the failing command', () =>
    wait(page, () => Chart.getChart(document.getElementById('pareto')).data.labels.includes('HW@KBD')));
  await step('a serial number holding markup shows as text', async () => {
    await wait(page, () => [...document.querySelectorAll('.tile .serial')].some(s => s.textContent.includes('<b>MK<i>0')));
    const injected = await page.evaluate(() => document.querySelectorAll('#tiles b, #tiles i').length);
    if (injected !== 0) throw new Error(injected + ' elements made from the serial number');
  });
  await step('a killed station becomes silent', async () => {
    process.kill(Number(killPid), 'SIGKILL');
    await wait(page, uid => document.querySelector('.tile[data-uid="' + uid + '"]')?.dataset.state === 'silent' &&
                            document.querySelector('#alarms li[data-kind="silent"][data-station="' + uid + '"]'), killed);
  });
  await step('all without a reload, and the page is not stale', async () => {
    const same = await page.evaluate(() => window.sameDocument === true && !document.body.classList.contains('stale'));
    if (!same) throw new Error('the page was reloaded or says it is stale');
  });
  if (shot) await page.screenshot({ path: shot, fullPage: true });
  await step('a database gone makes the page say its figures are stale', async () => {
    process.kill(Number(dbPid), 'SIGQUIT');
    await wait(page, () => document.body.classList.contains('stale') &&
                           /STALE: the figures below are as of .*, not current/.test(document.getElementById('stale').textContent));
  });
  if (shot) await page.screenshot({ path: shot.replace(/\.png$/, '-stale.png'), fullPage: true });
  await step('no console error', async () => {
    if (problems.length) throw new Error(problems.join('; '));
  });
  await browser.close();
  rmSync(profile, { recursive: true, force: true });
  process.exit(0);
} catch (e) {
  if (problems.length) console.log('page problems: ' + problems.join('; '));
  if (browser) await browser.close().catch(() => {});
  rmSync(profile, { recursive: true, force: true });
  process.exit(1);
}
