import { useEffect, useRef, useState } from 'react';
import { useValue, valueStore } from '../../frame/store';
import { ContextMenu } from '../../frame/controls/ContextMenu';
import { DialogFrame } from '../../frame/controls/DialogFrame';
import { LevelSlider } from '../controls/LevelSlider';
import { cartInstanceReady } from './cartReady';
import { cartWall } from './cartInstance';
import {
  MAX_BANKS,
  MAX_PAD_SECS,
  PAD_COLORS,
  fadeField,
  mss,
  offeredTracks,
  pageCells,
  tabName,
  trackEntry,
  type CartPad,
} from './cartModel';

function useMenuClose(open: boolean, close: () => void): void {
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && close();
    const t = window.setTimeout(() => {
      window.addEventListener('click', close);
      window.addEventListener('resize', close);
      window.addEventListener('keydown', onKey);
    });
    return () => {
      window.clearTimeout(t);
      window.removeEventListener('click', close);
      window.removeEventListener('resize', close);
      window.removeEventListener('keydown', onKey);
    };
  }, [open, close]);
}

// The sounding pads' bars step a few times a second from one shared timer: a CSS animation
// made the browser draw the whole desk on every display frame for as long as a pad sounded.
const BAR_STEP_MS = 180;
const BAR_HEIGHTS = [100, 55, 80, 35, 70];
const barPhase = valueStore(0);
let barUsers = 0;
let barTimer: number | null = null;

function SoundingBars() {
  const phase = useValue(barPhase);
  useEffect(() => {
    if (barUsers++ === 0)
      barTimer = window.setInterval(
        () => barPhase.set((p) => (p + 1) % BAR_HEIGHTS.length),
        BAR_STEP_MS,
      );
    return () => {
      if (--barUsers === 0 && barTimer !== null) {
        window.clearInterval(barTimer);
        barTimer = null;
      }
    };
  }, []);
  return (
    <span className="cart-bars" aria-hidden>
      {[0, 2, 4].map((k) => (
        <i key={k} style={{ height: `${BAR_HEIGHTS[(phase + k) % BAR_HEIGHTS.length]}%` }} />
      ))}
    </span>
  );
}

function PadCell({
  pad,
  sounding,
  looping,
  tinted,
}: {
  pad: CartPad;
  sounding: boolean;
  looping: boolean;
  tinted: boolean;
}) {
  const color = pad.colorHex || '#444';
  const style = tinted
    ? { background: `${color}${sounding ? '33' : '1a'}`, borderColor: color }
    : undefined;
  // The cell holds two controls side by side, the pad itself and its loop switch: a control
  // inside another is hidden from assistive technology. Focus given to the cell goes on to the
  // pad's own button, which takes its Enter and Space.
  return (
    <div
      className={'cart-pad' + (sounding ? ' sounding' : '') + (tinted ? ' tinted' : '')}
      tabIndex={-1}
      onFocus={(e) => {
        if (e.target === e.currentTarget) e.currentTarget.querySelector('button')?.focus();
      }}
      style={style}
      title={pad.title}
      data-testid="cart-pad"
      data-pad-id={pad.id}
      data-sounding={sounding || undefined}
      onContextMenu={(e) => {
        e.preventDefault();
        cartWall.openMenu(e.clientX, e.clientY, pad);
      }}
    >
      <button type="button" className="cart-pad-fire" onClick={() => void cartWall.fire(pad)}>
        <span className="cart-pad-title">{pad.title}</span>
        <span className="cart-pad-duration">{(pad.duration ?? 0).toFixed(1)}s</span>
        <span
          className="cart-pad-corner"
          aria-hidden={sounding || !pad.keyboardShortcut || undefined}
        >
          {sounding ? <SoundingBars /> : pad.keyboardShortcut || '▶'}
        </span>
      </button>
      <button
        type="button"
        className={'cart-loop' + (looping ? ' on' : '')}
        title={looping ? 'Loop on' : 'Loop off'}
        aria-label={`Toggle loop for ${pad.title}`}
        aria-pressed={looping}
        onClick={() => void cartWall.toggleLoop(pad)}
      >
        ⟳
      </button>
    </div>
  );
}

function FadeEditor() {
  const s = useValue(cartWall.state);
  const pad = s.fadePad;
  const [fadeIn, setFadeIn] = useState('0');
  const [fadeOut, setFadeOut] = useState('0');
  useEffect(() => {
    if (pad) {
      setFadeIn(String(pad.fadeInMs ?? 0));
      setFadeOut(String(pad.fadeOutMs ?? 0));
    }
  }, [pad]);
  if (!pad) return null;
  const field = (label: string, value: string, set: (v: string) => void) => (
    <label className="field-label">
      {label}
      <input
        type="number"
        min={0}
        max={5000}
        step={50}
        value={value}
        onChange={(e) => set(e.currentTarget.value)}
      />
    </label>
  );
  return (
    <DialogFrame
      open
      title={`Fade Settings — ${pad.title}`}
      onClose={() => cartWall.closeFade()}
      testId="fade-editor"
    >
      {field('Fade In (ms)', fadeIn, setFadeIn)}
      {field('Fade Out (ms)', fadeOut, setFadeOut)}
      {s.fadeError && (
        <p className="editor-error" role="alert">
          {s.fadeError}
        </p>
      )}
      <div className="modal-buttons">
        <button type="button" onClick={() => cartWall.closeFade()}>
          Cancel
        </button>
        <button
          type="button"
          className="primary"
          onClick={() => void cartWall.applyFades(fadeField(fadeIn), fadeField(fadeOut))}
        >
          Apply Fades
        </button>
      </div>
    </DialogFrame>
  );
}

function PadEditor() {
  const s = useValue(cartWall.state);
  const d = s.draft;
  if (!d) return null;
  const offered = offeredTracks(s.tracks, d.filePath);
  const chosen = s.tracks.find((t) => t.path === d.filePath);
  const tooLong = !!chosen && (chosen.durationSecs ?? 0) > MAX_PAD_SECS;
  return (
    <DialogFrame
      open
      title="Configure Pad"
      onClose={() => cartWall.closeEditor()}
      testId="pad-editor"
    >
      <label className="field-label">
        Pad Label / Title
        <input
          type="text"
          placeholder="E.g., Intro Sound"
          value={d.title}
          onChange={(e) => cartWall.editDraft({ title: e.currentTarget.value })}
        />
      </label>
      <div className="field-label">
        <span>
          Audio File (from library) <small>Max 2:00 (120s)</small>
        </span>
        <select
          aria-label="Audio File (from library)"
          value={d.filePath}
          onChange={(e) => cartWall.chooseTrack(e.currentTarget.value)}
        >
          <option value="">-- Select a Track --</option>
          {offered.length === 0 && (
            <option disabled value="__none">
              No audio clips under 2:00 found in library
            </option>
          )}
          {offered.map((t) => (
            <option key={t.path} value={t.path}>
              {trackEntry(t)}
            </option>
          ))}
        </select>
        <p className="field-note">
          Soundboard pads only support short audio clips (drops, sweepers, jingles up to 2:00).
        </p>
      </div>
      {tooLong && (
        <p className="editor-error">
          This audio file is {mss(chosen!.durationSecs ?? 0)}, which exceeds the 2:00 (120s) limit
          for cart pads. Please select a shorter audio clip.
        </p>
      )}
      <div className="field-label">
        <span>Pad Color</span>
        <div className="color-swatches">
          {PAD_COLORS.map((c) => (
            <button
              key={c}
              type="button"
              className={'swatch' + (d.color === c ? ' chosen' : '')}
              style={{ background: c }}
              aria-label={`Select color ${c}`}
              aria-pressed={d.color === c}
              onClick={() => cartWall.editDraft({ color: c })}
            />
          ))}
        </div>
      </div>
      <label className="field-label">
        Keyboard Shortcut
        <input
          type="text"
          placeholder="E.g., 1, 2, or Ctrl+Alt+1"
          value={d.shortcut}
          onChange={(e) => cartWall.editDraft({ shortcut: e.currentTarget.value })}
        />
      </label>
      {d.error && (
        <p className="editor-error" role="alert" data-testid="pad-editor-error">
          {d.error}
        </p>
      )}
      <div className="modal-buttons">
        <button type="button" onClick={() => cartWall.closeEditor()}>
          Cancel
        </button>
        <button
          type="button"
          className="primary"
          disabled={tooLong || d.title === '' || d.filePath === ''}
          onClick={() => void cartWall.saveDraft()}
        >
          Save Pad
        </button>
      </div>
    </DialogFrame>
  );
}

export function CartWallPanel({
  isInitialized = false,
  collapsed,
  onCollapsedChange,
}: {
  isInitialized?: boolean;
  collapsed: boolean;
  onCollapsedChange(c: boolean): void;
}) {
  const s = useValue(cartWall.state);
  const body = useRef<HTMLElement>(null);
  useEffect(() => cartInstanceReady(), []);
  useEffect(() => {
    const el = body.current;
    if (!el) return;
    const measure = () => cartWall.measure(el.getBoundingClientRect().height, collapsed);
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [collapsed]);
  useMenuClose(s.menu !== null, () => cartWall.closeMenu());
  const size = cartWall.pageSize;
  const count = cartWall.pageCount;
  const cells = pageCells(s.pads, s.page, size);
  return (
    <section
      ref={body}
      className={'cart-wall' + (collapsed ? ' collapsed' : '')}
      data-testid="cart-wall"
      data-ready={isInitialized || undefined}
    >
      <header className="panel-header">
        <div>
          <h3>Cart Wall</h3>
          <span className="panel-caption">Sound Pads</span>
        </div>
        <LevelSlider
          value={s.volume}
          label="Vol"
          onInput={(v) => cartWall.setVolume(v)}
          onChange={(v) => cartWall.setVolume(v)}
        />
        <button
          type="button"
          className="fold-button"
          title={collapsed ? 'Expand' : 'Collapse'}
          aria-label={collapsed ? 'Expand Cart Wall' : 'Collapse Cart Wall'}
          onClick={() => onCollapsedChange(!collapsed)}
        >
          {collapsed ? '▸' : '▾'}
        </button>
      </header>
      {!collapsed &&
        (s.loading ? (
          <div className="panel-note">Initializing Oscillator</div>
        ) : s.error !== null ? (
          <div className="panel-error" role="alert">
            <p>{s.error}</p>
            <p>CartWall failed to load from database</p>
          </div>
        ) : s.banks.length === 0 ? (
          <div className="panel-note">No Banks Configured</div>
        ) : (
          <>
            <div className="cart-grid" style={{ gridTemplateRows: `repeat(${s.rows}, 1fr)` }}>
              {cells.map((c, i) =>
                c.kind === 'pad' ? (
                  <PadCell
                    key={c.pad.id}
                    pad={c.pad}
                    sounding={s.sounding.includes(c.pad.id)}
                    looping={s.looping.includes(c.pad.id)}
                    tinted={s.colorTheme}
                  />
                ) : c.kind === 'add' ? (
                  <div
                    key="add"
                    role="button"
                    tabIndex={0}
                    className="cart-add"
                    onClick={() => void cartWall.openEditor(null)}
                    onKeyDown={(e) =>
                      (e.key === 'Enter' || e.key === ' ') && void cartWall.openEditor(null)
                    }
                  >
                    Add Pad
                  </div>
                ) : (
                  <div key={`empty${i}`} className="cart-empty" aria-hidden />
                ),
              )}
            </div>
            <footer className="cart-footer">
              <div className="cart-banks">
                {s.banks.map((b) => (
                  <span key={b.id} className={'cart-bank' + (b.id === s.bankId ? ' current' : '')}>
                    <button
                      type="button"
                      title={b.name}
                      onClick={() => void cartWall.selectBank(b.id)}
                    >
                      {tabName(b.name, b.id === s.bankId)}
                    </button>
                    {b.id === s.bankId && s.banks.length > 1 && (
                      <button
                        type="button"
                        title={`Remove ${b.name}`}
                        aria-label={`Remove ${b.name}`}
                        onClick={() => void cartWall.removeBank(b.id)}
                      >
                        ×
                      </button>
                    )}
                  </span>
                ))}
                {s.banks.length < MAX_BANKS && (
                  <button
                    type="button"
                    title="Add soundboard bank"
                    aria-label="Add soundboard bank"
                    onClick={() => void cartWall.addBank()}
                  >
                    +
                  </button>
                )}
              </div>
              {count > 1 && (
                <div className="cart-pager">
                  <button
                    type="button"
                    title="Previous page"
                    aria-label="Previous page"
                    disabled={s.page === 0}
                    onClick={() => cartWall.setPage(s.page - 1)}
                  >
                    ‹
                  </button>
                  {count > 2 &&
                    Array.from({ length: count }, (_, n) => (
                      <button
                        key={n}
                        type="button"
                        className={'page-dot' + (n === s.page ? ' current' : '')}
                        title={`Page ${n + 1}`}
                        onClick={() => cartWall.setPage(n)}
                      />
                    ))}
                  <button
                    type="button"
                    title="Next page"
                    aria-label="Next page"
                    disabled={s.page >= count - 1}
                    onClick={() => cartWall.setPage(s.page + 1)}
                  >
                    ›
                  </button>
                </div>
              )}
              <button
                type="button"
                className={'color-theme' + (s.colorTheme ? ' on' : '')}
                title="Toggle per-pad color theme"
                aria-label="Toggle per-pad color theme"
                onClick={() => cartWall.toggleColorTheme()}
              >
                ◐
              </button>
            </footer>
          </>
        ))}
      {s.menu && (
        <ContextMenu x={s.menu.x} y={s.menu.y}>
          {(() => {
            const pad = s.menu.pad;
            const item = (label: string, act: () => void) => (
              <button type="button" role="menuitem" onClick={act}>
                {label}
              </button>
            );
            return (
              <>
                {item('Trigger', () => void cartWall.fire(pad))}
                {item('Stop', () => void cartWall.stop(pad))}
                <hr />
                {item('Configure Pad', () => void cartWall.openEditor(pad))}
                {item('Edit Fade', () => cartWall.openFade(pad))}
                <hr />
                {item('Clear Pad', () => void cartWall.clearPad(pad))}
              </>
            );
          })()}
        </ContextMenu>
      )}
      <FadeEditor />
      <PadEditor />
    </section>
  );
}
