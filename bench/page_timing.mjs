// In-page timing for the view benchmarks: when a command's answer frame reached the page, and
// when the DOM first held the result (a mutation observer, so the figure is the commit itself
// and not the next animation frame's start).

// Before the page loads: notes the send and arrival time of every call frame by its id. The
// frame is only matched by a regular expression on its head, so no second parse lands in the
// measured path.
export function installAnswerClock(context) {
  return context.addInitScript(() => {
    const Base = window.WebSocket;
    const calls = new Map();
    window.__answerClock = {
      // The arrival time of the first answer to `cmd` sent at or after `since`.
      arrival(cmd, since) {
        let best = null;
        for (const c of calls.values())
          if (c.cmd === cmd && c.sent >= since && c.arrived !== null && (best === null || c.sent < best.sent)) best = c;
        return best ? best.arrived : null;
      },
      // How many calls of `cmd` are still unanswered.
      pending(cmd) {
        let n = 0;
        for (const c of calls.values()) if (c.cmd === cmd && c.arrived === null) n++;
        return n;
      },
      // When the first call of `cmd` sent at or after `since` was sent and answered.
      call(cmd, since) {
        let best = null;
        for (const c of calls.values())
          if (c.cmd === cmd && c.sent >= since && (best === null || c.sent < best.sent)) best = c;
        return best ? { sent: best.sent, arrived: best.arrived } : null;
      },
    };
    window.WebSocket = class extends Base {
      constructor(...args) {
        super(...args);
        this.addEventListener('message', (e) => {
          const m = typeof e.data === 'string' ? /^\{"id":(\d+)/.exec(e.data.slice(0, 24)) : null;
          const c = m && calls.get(Number(m[1]));
          if (c && c.arrived === null) c.arrived = performance.now();
        });
      }
      send(data) {
        const m = typeof data === 'string' ? /^\{"id":(\d+),"cmd":"([^"]+)"/.exec(data.slice(0, 80)) : null;
        if (m) calls.set(Number(m[1]), { cmd: m[2], sent: performance.now(), arrived: null });
        return super.send(data);
      }
    };
  });
}

// Runs inside the page (pass it through page.evaluate): `act()` starts the view's work, `done()`
// says whether the DOM shows its result. Answers { total, afterAnswer } in ms: from the act to
// the commit, and from the answer's arrival to the commit.
export const inPageMeasure = `async (act, done, cmd, hangMs = 20000) => {
  const t0 = performance.now();
  const commit = await new Promise((resolve, reject) => {
    const mo = new MutationObserver(() => {
      // Read as the callback starts: the check's own walk over the page is not the view's.
      const at = performance.now();
      if (!done()) return;
      mo.disconnect();
      clearTimeout(hang);
      resolve(at);
    });
    const hang = setTimeout(() => { mo.disconnect(); reject(new Error('view never showed its result')); }, hangMs);
    mo.observe(document.body, { childList: true, subtree: true, attributes: true, characterData: true });
    act();
  });
  const arrived = window.__answerClock.arrival(cmd, t0);
  return { total: commit - t0, afterAnswer: arrived === null ? NaN : commit - arrived };
}`;

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
export const spread = (xs) => `${Math.min(...xs).toFixed(1)}–${Math.max(...xs).toFixed(1)}`;

// Waits until the page has drawn what the last step changed, so the next measured step does not
// pay for the previous one's layout and paint.
export const settle = (page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 50)))));
