import { derivedStore, valueStore, type ValueStore } from './store';

export function resolveTheme(mode: string, systemPrefersDark: boolean): 'dark' | 'light' {
  if (mode === 'dark' || mode === 'light') return mode;
  return systemPrefersDark ? 'dark' : 'light';
}

export interface ThemeTarget {
  setAttribute(name: string, value: string): void;
  removeAttribute(name: string): void;
  style: { setProperty(name: string, value: string): void };
}

export function applyTheme(
  root: ThemeTarget,
  resolved: string,
  colorTheme: string,
  customColor: string,
): void {
  root.setAttribute('data-theme', resolved);
  if (colorTheme === 'default') root.removeAttribute('data-color-theme');
  else root.setAttribute('data-color-theme', colorTheme);
  if (customColor) root.style.setProperty('--custom-color', customColor);
}

export function createThemeStores(themeModeStore: ValueStore<string>) {
  // Dark until the frame has read the real preference.
  const systemPrefersDark = valueStore(true);
  const resolvedTheme = derivedStore([themeModeStore, systemPrefersDark], () =>
    resolveTheme(themeModeStore.get(), systemPrefersDark.get()),
  );
  return { systemPrefersDark, resolvedTheme };
}
