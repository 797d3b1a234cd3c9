// Colour themes, the studio palette and the hex and HSL conversions of the colour studio.
export interface ColourTheme {
  id: string;
  label: string;
  description: string;
  hue: number;
  chroma: number;
}

export const COLOUR_THEMES: readonly ColourTheme[] = [
  {
    id: 'default',
    label: 'Zorvi Orange',
    description: 'The signature Zorvi accent',
    hue: 39,
    chroma: 0.2,
  },
  { id: 'ocean', label: 'Ocean', description: 'Cool blue tones', hue: 245, chroma: 0.18 },
  { id: 'purple', label: 'Purple', description: 'Rich violet accent', hue: 290, chroma: 0.19 },
  { id: 'teal', label: 'Teal', description: 'Fresh nordic cyan', hue: 185, chroma: 0.14 },
  { id: 'amber', label: 'Amber Gold', description: 'Warm golden glow', hue: 75, chroma: 0.18 },
  { id: 'rose', label: 'Rose', description: 'Vibrant neon coral', hue: 15, chroma: 0.2 },
  { id: 'indigo', label: 'Indigo', description: 'Deep cosmic violet', hue: 270, chroma: 0.2 },
];

export const THEME_MODES = [
  { id: 'system', label: 'System', description: 'Follow OS preference' },
  { id: 'light', label: 'Light', description: 'Always light mode' },
  { id: 'dark', label: 'Dark', description: 'Always dark mode' },
] as const;

export const STUDIO_PALETTE: readonly (readonly [name: string, hex: string])[] = [
  ['Electric Indigo', '#6366F1'],
  ['Cobalt Blue', '#2563EB'],
  ['Azure Sky', '#0EA5E9'],
  ['Nordic Cyan', '#06B6D4'],
  ['Teal Green', '#14B8A6'],
  ['Emerald Mint', '#10B981'],
  ['Spring Lime', '#84CC16'],
  ['Golden Amber', '#F59E0B'],
  ['Solar Orange', '#FF5F00'],
  ['Neon Coral', '#F43F5E'],
  ['Hot Rose', '#EC4899'],
  ['Fuchsia Neon', '#D946EF'],
  ['Cosmic Purple', '#8B5CF6'],
  ['Deep Violet', '#7C3AED'],
  ['Crimson Red', '#EF4444'],
  ['Ochre Yellow', '#EAB308'],
];

export const DEFAULT_CUSTOM = '#6366f1';

export interface Hsl {
  h: number;
  s: number;
  l: number;
}

/** Blanks and a leading "#" are ignored; anything but six hex digits gives null. */
export function hexToHsl(text: string): Hsl | null {
  const digits = text.replace(/\s+/g, '').replace(/^#/, '');
  if (!/^[0-9a-fA-F]{6}$/.test(digits)) return null;
  const r = parseInt(digits.slice(0, 2), 16) / 255;
  const g = parseInt(digits.slice(2, 4), 16) / 255;
  const b = parseInt(digits.slice(4, 6), 16) / 255;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  let h = 0;
  let s = 0;
  if (max !== min) {
    const d = max - min;
    s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
    if (max === r) h = (g - b) / d + (g < b ? 6 : 0);
    else if (max === g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    h *= 60;
  }
  return { h: Math.round(h), s: Math.round(s * 100), l: Math.round(l * 100) };
}

export function hslToHex({ h, s, l }: Hsl): string {
  const sat = s / 100;
  const lig = l / 100;
  const k = (n: number) => (n + h / 30) % 12;
  const a = sat * Math.min(lig, 1 - lig);
  const f = (n: number) => lig - a * Math.max(-1, Math.min(k(n) - 3, Math.min(9 - k(n), 1)));
  const hex = (x: number) =>
    Math.round(x * 255)
      .toString(16)
      .padStart(2, '0');
  return `#${hex(f(0))}${hex(f(8))}${hex(f(4))}`.toUpperCase();
}

/** What the hex field shows for a keystroke, and the colour when it is complete. */
export function readHexInput(typed: string): { shown: string; value: string | null } {
  const t = typed.trim();
  const shown = (t.startsWith('#') ? t : `#${t}`).toUpperCase();
  return { shown, value: /^#[0-9A-F]{6}$/.test(shown) ? shown : null };
}

export const hslText = ({ h, s, l }: Hsl): string => `hsl(${h}°, ${s}%, ${l}%)`;
