import { resolvedTheme, settingsStore, updateSettings } from '../frame/state';
import { useValue } from '../frame/store';
import { ColourStudio } from './ColourStudio';
import { COLOUR_THEMES, DEFAULT_CUSTOM, THEME_MODES } from './colour';

const ok = (l: number, c: number, h: number, alpha = 1) => `oklch(${l} ${c} ${h} / ${alpha})`;

export function AppearanceSection() {
  const s = useValue(settingsStore);
  const resolved = useValue(resolvedTheme);
  const mode = String(s.themeMode ?? 'system');
  const theme = String(s.colorTheme ?? 'default');
  const custom =
    typeof s.customColorHex === 'string' && s.customColorHex !== ''
      ? s.customColorHex
      : DEFAULT_CUSTOM;
  return (
    <div className="appearance-section" data-testid="appearance-section">
      <header className="settings-content-head">
        <h2>Appearance</h2>
        <p className="muted">Customize the look and feel of Zorvi Studio.</p>
      </header>
      <div className="settings-card">
        <h3>Theme Mode</h3>
        <div className="settings-row">
          {THEME_MODES.map((m) => (
            <button
              key={m.id}
              type="button"
              data-mode={m.id}
              className={`choice-card${m.id === mode ? ' selected' : ''}`}
              onClick={() => updateSettings({ themeMode: m.id })}
            >
              <strong>{m.label}</strong>
              <span className="muted">{m.description}</span>
            </button>
          ))}
        </div>
        {mode === 'system' && <p className="muted">Currently resolved to: {resolved}</p>}
      </div>
      <div className="settings-card">
        <h3>Accent Color</h3>
        <div className="theme-cards">
          {COLOUR_THEMES.map((t) => {
            const chosen = t.id === theme;
            return (
              <button
                key={t.id}
                type="button"
                data-color={t.id}
                className={`choice-card${chosen ? ' selected' : ''}`}
                style={
                  chosen
                    ? {
                        background: ok(0.65, t.chroma, t.hue, 0.12),
                        borderColor: ok(0.65, t.chroma, t.hue, 0.4),
                      }
                    : undefined
                }
                onClick={() => updateSettings({ colorTheme: t.id })}
              >
                <strong>{t.label}</strong>
                <span className="muted">{t.description}</span>
                <span className="settings-row">
                  <span
                    className="colour-swatch"
                    style={{ background: ok(0.65, t.chroma, t.hue) }}
                  />
                  <span
                    className="colour-swatch"
                    style={{ background: ok(0.55, t.chroma, t.hue) }}
                  />
                  <span
                    className="colour-swatch"
                    style={{ background: ok(0.75, 0.8 * t.chroma, t.hue) }}
                  />
                </span>
              </button>
            );
          })}
          <button
            type="button"
            data-color="custom"
            className={`choice-card${theme === 'custom' ? ' selected' : ''}`}
            onClick={() => updateSettings({ colorTheme: 'custom' })}
          >
            <strong>Custom</strong>
            <span className="muted">{custom}</span>
            <span className="settings-row">
              <span className="colour-swatch" style={{ background: custom }} />
              <span
                className="colour-swatch"
                style={{ background: `color-mix(in oklch, ${custom} 75%, black)` }}
              />
              <span
                className="colour-swatch"
                style={{ background: `color-mix(in oklch, ${custom} 60%, white)` }}
              />
            </span>
            <span className="muted">
              {theme === 'custom' ? 'Tune in Color Studio below' : 'Pick any accent color'}
            </span>
          </button>
        </div>
      </div>
      {theme === 'custom' && (
        <div className="settings-card">
          <ColourStudio
            value={custom}
            label="Custom Accent Color Studio"
            onChange={(hex) => updateSettings({ colorTheme: 'custom', customColorHex: hex })}
          />
        </div>
      )}
    </div>
  );
}
