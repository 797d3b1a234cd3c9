import { useEffect, useRef, useState } from 'react';
import { hexToHsl, hslText, hslToHex, readHexInput, STUDIO_PALETTE, type Hsl } from './colour';

interface EyeDropperResult {
  sRGBHex: string;
}
type EyeDropperCtor = new () => { open(): Promise<EyeDropperResult> };

const sampler = (): EyeDropperCtor | undefined =>
  (window as unknown as { EyeDropper?: EyeDropperCtor }).EyeDropper;

export function ColourStudio({
  value = '#6366f1',
  label = 'Custom Accent Color',
  showPalette = true,
  onChange,
}: {
  value?: string;
  label?: string;
  showPalette?: boolean;
  onChange(hex: string): void;
}) {
  const [hsl, setHsl] = useState<Hsl>({ h: 240, s: 80, l: 60 });
  const [hexField, setHexField] = useState(value.toUpperCase());
  const [copied, setCopied] = useState(false);
  const [canSample] = useState(() => sampler() !== undefined);
  const current = useRef(value);

  const read = (hex: string) => {
    const next = hexToHsl(hex);
    if (!next) return;
    setHsl(next);
    setHexField(`#${hex.replace(/\s+/g, '').replace(/^#/, '').toUpperCase()}`);
  };

  useEffect(() => {
    if (value.toLowerCase() !== hexField.toLowerCase()) read(value);
    current.current = value;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [value]);

  const emit = (hex: string) => {
    current.current = hex;
    onChange(hex);
  };

  const slide = (part: keyof Hsl, v: number) => {
    const next = { ...hsl, [part]: v };
    setHsl(next);
    const hex = hslToHex(next);
    setHexField(hex);
    emit(hex);
  };

  const typed = (text: string) => {
    const { shown, value: hex } = readHexInput(text);
    setHexField(shown);
    if (hex) {
      read(hex);
      emit(hex);
    }
  };

  const pickFrom = (hex: string) => {
    read(hex);
    emit(hex.toUpperCase());
  };

  const copy = async () => {
    try {
      if (!navigator.clipboard) return;
      await navigator.clipboard.writeText(current.current);
      setCopied(true);
      window.setTimeout(() => setCopied(false), 1500);
    } catch {
      // no clipboard permission: nothing to show
    }
  };

  const sample = async () => {
    const Ctor = sampler();
    if (!Ctor) return;
    try {
      const r = await new Ctor().open();
      pickFrom(r.sRGBHex.toUpperCase());
    } catch {
      // cancelled
    }
  };

  const shown = value;
  return (
    <div className="colour-studio" data-testid="colour-studio">
      <div className="colour-preview">
        <span className="settings-field-label">{label}</span>
        <div className="colour-swatch-large" style={{ background: shown }} />
        <div className="settings-row">
          <span className="colour-swatch" title="Base Accent" style={{ background: shown }} />
          <span
            className="colour-swatch"
            title="Dark Accent"
            style={{ background: `color-mix(in oklch, ${shown} 75%, black)` }}
          />
          <span
            className="colour-swatch"
            title="Light Accent"
            style={{ background: `color-mix(in oklch, ${shown} 65%, white)` }}
          />
        </div>
        <span data-testid="colour-hsl">{hslText(hsl)}</span>
      </div>
      <div className="colour-controls">
        <label className="settings-field">
          <span className="settings-field-label">
            Hue Spectrum <span>{hsl.h}°</span>
          </span>
          <input
            type="range"
            aria-label="Hue"
            min={0}
            max={360}
            value={hsl.h}
            onChange={(e) => slide('h', Number(e.currentTarget.value))}
          />
        </label>
        <label className="settings-field">
          <span className="settings-field-label">
            Vibrancy / Saturation <span>{hsl.s}%</span>
          </span>
          <input
            type="range"
            aria-label="Saturation"
            min={0}
            max={100}
            value={hsl.s}
            onChange={(e) => slide('s', Number(e.currentTarget.value))}
          />
        </label>
        <label className="settings-field">
          <span className="settings-field-label">
            Brightness / Lightness <span>{hsl.l}%</span>
          </span>
          <input
            type="range"
            aria-label="Lightness"
            min={10}
            max={90}
            value={hsl.l}
            onChange={(e) => slide('l', Number(e.currentTarget.value))}
          />
        </label>
        <div className="settings-row">
          <input
            aria-label="Hex colour"
            maxLength={7}
            placeholder="#RRGGBB"
            value={hexField}
            onChange={(e) => typed(e.currentTarget.value)}
          />
          <button type="button" title="Copy HEX" onClick={() => void copy()}>
            {copied ? '✓' : 'Copy'}
          </button>
          {canSample && (
            <button type="button" title="Sample color from screen" onClick={() => void sample()}>
              Pick
            </button>
          )}
        </div>
      </div>
      {showPalette && (
        <div className="colour-palette">
          <div className="settings-card-head">
            <span className="settings-field-label">Studio Color Palettes</span>
            <span className="muted">Click any swatch to apply</span>
          </div>
          <div className="settings-row wrap">
            {STUDIO_PALETTE.map(([name, hex]) => (
              <button
                key={hex}
                type="button"
                title={name}
                aria-label={name}
                className={`colour-swatch${hex.toLowerCase() === shown.toLowerCase() ? ' selected' : ''}`}
                style={{ background: hex }}
                onClick={() => pickFrom(hex)}
              />
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
