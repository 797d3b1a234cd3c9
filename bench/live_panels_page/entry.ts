// Runs inside the studio's page (bundled by ../live_panels_page.mjs): the input panel's meter
// handling against JSON.parse of the same frames, and a bare 200-point SVG path redrawn on each
// pointer move as the reference of the equaliser graph.
import { InputSlots } from '../../ui/src/live/inputs/inputSlots';

interface Frame {
  event: string;
  text: string;
}

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

/** Per round: every (already parsed) frame through the handler, one display frame per frame. */
export async function meters(recorded: Frame[], slots: unknown[], rounds: number) {
  const inputs = new InputSlots({
    invoke: (cmd) => Promise.resolve(cmd === 'list_mic_slots' ? slots : null),
    showError: () => {},
    log: { error: () => {} },
  });
  await inputs.load();
  const parsed = recorded.map((f) => JSON.parse(f.text));
  const handle = () => {
    for (const p of parsed) {
      if (inputs.onMeter(p)) inputs.meterFrame();
    }
  };
  let sink = 0;
  const parse = () => {
    for (const f of recorded) sink += JSON.parse(f.text) ? 1 : 0;
  };
  const h: number[] = [];
  const p: number[] = [];
  handle();
  parse();
  for (let r = 0; r < rounds; r++) {
    let t = performance.now();
    handle();
    h.push(performance.now() - t);
    t = performance.now();
    parse();
    p.push(performance.now() - t);
  }
  return { frames: recorded.length, handlerMs: median(h), parseMs: median(p), ratio: median(h) / median(p), sink };
}

/** A 200-point path over the graph's box whose shape follows the pointer's height. */
export function barePath(graph: Element): HTMLElement {
  const r = graph.getBoundingClientRect();
  const host = document.createElement('div');
  host.style.cssText = `position:fixed;left:${r.left}px;top:${r.top}px;width:${r.width}px;height:${r.height}px;z-index:99`;
  host.className = 'eq-graph';
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 100 100');
  svg.setAttribute('preserveAspectRatio', 'none');
  const path = document.createElementNS(ns, 'path');
  path.setAttribute('class', 'eq-line');
  svg.appendChild(path);
  host.appendChild(svg);
  document.body.appendChild(host);
  host.addEventListener('pointermove', (e) => {
    const gain = Math.max(-1, Math.min(1, (r.top + r.height / 2 - e.clientY) / (r.height / 2)));
    let d = '';
    for (let j = 0; j < 200; j++) {
      const x = j / 199;
      const y = 50 - 45 * gain * Math.exp(-((x - 0.5) ** 2) / 0.02);
      d += `${j ? 'L' : 'M'}${(100 * x).toFixed(2)},${y.toFixed(2)} `;
    }
    path.setAttribute('d', d);
  });
  return host;
}
