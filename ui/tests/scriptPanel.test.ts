import { describe, expect, it } from 'vitest';
import { ScriptPanelModel, parsePages } from '../src/live/script/scriptPages';
import { FakePort } from './fakePort';

const make = (port = new FakePort()) => {
  let clock = 1000;
  const warnings: unknown[][] = [];
  const m = new ScriptPanelModel({
    invoke: port.invoke,
    now: () => clock++,
    log: { error: () => {}, warn: (...a) => warnings.push(a) },
  });
  return { m, port, warnings };
};

const key = (k: string, ctrl = false) => ({ key: k, ctrlKey: ctrl, metaKey: false });

describe('script pages', () => {
  it.each([
    ['[]', ['Page 1'], null],
    ['{bad', ['Page 1'], 'problem'],
    ['{"id":"1"}', ['Page 1'], 'problem'],
    ['[{"id":1}]', ['Page 1'], 'problem'],
    ['[{"id":"a","name":"Intro","content":"hi"},{"id":2}]', ['Intro'], null],
  ])('the stored text %j reads as %o', (text, names, problem) => {
    const r = parsePages(text);
    expect(r.pages.map((p) => p.name)).toEqual(names);
    expect(r.problem === null ? null : 'problem').toBe(problem);
  });

  it('loads once, logs an unreadable text and starts unchanged', async () => {
    const { m, port, warnings } = make(new FakePort().result('load_script', () => '{bad'));
    await m.load();
    await m.load();
    expect(port.names()).toEqual(['load_script']);
    expect(m.state.get()).toMatchObject({
      changed: false,
      index: 0,
      pages: [{ id: '1', name: 'Page 1', content: '' }],
    });
    expect(warnings).toHaveLength(1);
  });

  it('names new pages by count and ids by the clock; removing the current last moves to the new last', () => {
    const { m } = make();
    m.add();
    m.add();
    m.add();
    expect(m.state.get().pages.map((p) => p.name)).toEqual([
      'Page 1',
      'Page 2',
      'Page 3',
      'Page 4',
    ]);
    m.remove(m.state.get().pages[2].id);
    m.add();
    const pages = m.state.get().pages;
    expect(pages.map((p) => p.name)).toEqual(['Page 1', 'Page 2', 'Page 4', 'Page 4']);
    expect(new Set(pages.map((p) => p.id)).size).toBe(4);
    m.remove(pages[3].id);
    expect(m.state.get().index).toBe(2);
    m.remove(pages[0].id);
    m.remove(pages[1].id);
    m.remove(pages[2].id);
    expect(m.state.get().pages).toHaveLength(1);
  });

  it('keeps the old name for an empty one but still marks the pages changed', async () => {
    const { m } = make();
    await m.load();
    m.startRename('1');
    m.finishRename('1', '');
    expect(m.state.get()).toMatchObject({
      changed: true,
      editingId: null,
      pages: [{ name: 'Page 1' }],
    });
    m.finishRename('1', 'Cold open');
    expect(m.state.get().pages[0].name).toBe('Cold open');
  });

  it('acts on PageUp, PageDown and Ctrl+S only while open and never past either end', async () => {
    const { m, port } = make();
    m.add();
    m.add();
    m.select(2);
    expect(m.key(key('PageDown'))).toBe(false);
    m.setOpen(true);
    expect(m.key(key('PageDown'))).toBe(true);
    expect(m.state.get().index).toBe(2);
    m.key(key('PageUp'));
    m.key(key('PageUp'));
    m.key(key('PageUp'));
    expect(m.state.get().index).toBe(0);
    expect(m.key(key('s'))).toBe(false);
    m.key(key('s', true));
    await Promise.resolve();
    expect(port.sent('save_script')).toHaveLength(1);
    expect(
      JSON.parse(port.sent('save_script')[0].json).map((p: { name: string }) => p.name),
    ).toEqual(['Page 1', 'Page 2', 'Page 3']);
  });

  it('keeps the changed mark and shows the text when a save fails', async () => {
    const { m, port } = make();
    m.setContent('Cue: sting');
    port.failNext('save_script', 'disk full');
    await m.save();
    expect(m.state.get()).toMatchObject({ changed: true, error: 'disk full' });
    await m.save();
    expect(m.state.get()).toMatchObject({ changed: false, error: null });
  });
});
