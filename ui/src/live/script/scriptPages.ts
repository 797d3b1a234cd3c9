// The presenter's paged notes: the page list, the current page and whether it differs from
// what was last saved or loaded. Loaded once per page life, saved on request.
import { valueStore, type ValueStore } from '../../frame/store';
import { failureMessage } from '../../frame/commandFailure';

export interface ScriptPage {
  id: string;
  name: string;
  content: string;
}

export interface ScriptState {
  open: boolean;
  pages: ScriptPage[];
  index: number;
  changed: boolean;
  editingId: string | null;
  /** The last failed save's text, shown while the pages stay unsaved. */
  error: string | null;
}

export const defaultPages = (): ScriptPage[] => [{ id: '1', name: 'Page 1', content: '' }];

const isPage = (p: unknown): p is ScriptPage =>
  !!p &&
  typeof p === 'object' &&
  ['id', 'name', 'content'].every((k) => typeof (p as Record<string, unknown>)[k] === 'string');

/** The stored text as pages; anything else gives the default list (and says why). */
export function parsePages(text: unknown): { pages: ScriptPage[]; problem: string | null } {
  if (typeof text !== 'string') return { pages: defaultPages(), problem: 'not a text' };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch (e) {
    return { pages: defaultPages(), problem: failureMessage(e) };
  }
  if (!Array.isArray(parsed)) return { pages: defaultPages(), problem: 'not a list' };
  const pages = parsed.filter(isPage).map((p) => ({ id: p.id, name: p.name, content: p.content }));
  if (pages.length === 0)
    return { pages: defaultPages(), problem: parsed.length ? 'no pages' : null };
  return { pages, problem: null };
}

export interface ScriptDeps {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  now(): number;
  log: { error(...a: unknown[]): void; warn(...a: unknown[]): void };
}

export class ScriptPanelModel {
  readonly state: ValueStore<ScriptState> = valueStore<ScriptState>({
    open: false,
    pages: defaultPages(),
    index: 0,
    changed: false,
    editingId: null,
    error: null,
  });
  private loaded = false;

  constructor(private readonly deps: ScriptDeps) {}

  private patch(p: Partial<ScriptState>): void {
    this.state.set({ ...this.state.get(), ...p });
  }

  private edit(pages: ScriptPage[], index = this.state.get().index): void {
    this.patch({ pages, index, changed: true });
  }

  async load(): Promise<void> {
    if (this.loaded) return;
    this.loaded = true;
    let text: unknown;
    try {
      text = await this.deps.invoke('load_script');
    } catch (e) {
      this.deps.log.warn('[script] load_script:', e);
      this.patch({ pages: defaultPages(), index: 0, changed: false });
      return;
    }
    const { pages, problem } = parsePages(text);
    if (problem) this.deps.log.warn('[script] stored pages unreadable:', problem);
    this.patch({ pages, index: 0, changed: false });
  }

  setOpen(open: boolean): void {
    this.patch({ open });
  }

  toggle(): void {
    this.setOpen(!this.state.get().open);
  }

  async save(): Promise<void> {
    const json = JSON.stringify(this.state.get().pages);
    try {
      await this.deps.invoke('save_script', { json });
    } catch (e) {
      this.deps.log.error('save_script:', e);
      this.patch({ error: failureMessage(e) });
      return;
    }
    // Edits made while the save was under way stay unsaved.
    if (JSON.stringify(this.state.get().pages) === json)
      this.patch({ changed: false, error: null });
    else this.patch({ error: null });
  }

  next(): void {
    const s = this.state.get();
    if (s.index < s.pages.length - 1) this.patch({ index: s.index + 1 });
  }

  previous(): void {
    const s = this.state.get();
    if (s.index > 0) this.patch({ index: s.index - 1 });
  }

  select(index: number): void {
    const s = this.state.get();
    if (index >= 0 && index < s.pages.length) this.patch({ index });
  }

  add(): void {
    const s = this.state.get();
    const page = { id: String(this.deps.now()), name: `Page ${s.pages.length + 1}`, content: '' };
    this.edit([...s.pages, page], s.pages.length);
  }

  remove(id: string): void {
    const s = this.state.get();
    if (s.pages.length <= 1) return;
    const pages = s.pages.filter((p) => p.id !== id);
    if (pages.length === s.pages.length) return;
    this.edit(pages, Math.min(s.index, pages.length - 1));
  }

  startRename(id: string): void {
    this.patch({ editingId: id });
  }

  /** An empty name keeps the old one; the pages count as changed either way. */
  finishRename(id: string, text: string): void {
    const s = this.state.get();
    const pages = s.pages.map((p) => (p.id === id && text !== '' ? { ...p, name: text } : p));
    this.patch({ pages, changed: true, editingId: null });
  }

  setContent(content: string): void {
    const s = this.state.get();
    this.edit(s.pages.map((p, i) => (i === s.index ? { ...p, content } : p)));
  }

  /** The window's keys; true when taken. Acts only while the panel is open. */
  key(e: { key: string; ctrlKey: boolean; metaKey: boolean }): boolean {
    if (!this.state.get().open) return false;
    if (e.key === 'PageDown') this.next();
    else if (e.key === 'PageUp') this.previous();
    else if ((e.ctrlKey || e.metaKey) && (e.key === 's' || e.key === 'S')) void this.save();
    else return false;
    return true;
  }
}
