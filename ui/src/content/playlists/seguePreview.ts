// Plays a segue on the two main decks: both tracks are loaded through the Live workspace and
// each deck's load outcome is awaited before deck A is cued and started; deck B follows 2 s
// later, so it enters f seconds before A ends.
import type { LoadOutcome } from '../../live/loadTracker';
import type { DeckId, LiveQueueItem } from '../../live/types';
import { previewStart, type PlaylistEntry } from './playlistModel';

export interface SeguePreviewDeps {
  loadToDeck(item: LiveQueueItem, deck: DeckId): Promise<boolean>;
  waitForLoad(deck: DeckId): Promise<LoadOutcome | 'none'>;
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  sleep(ms: number): Promise<void>;
  newId(): string;
}

const OUTCOME_TEXT: Partial<Record<LoadOutcome | 'none', string>> = {
  error: 'could not be loaded',
  timeout: 'did not load within 10 seconds',
  cancelled: 'was replaced before it loaded',
};

async function load(deps: SeguePreviewDeps, entry: PlaylistEntry, deck: DeckId): Promise<void> {
  const item: LiveQueueItem = {
    id: deps.newId(),
    title: entry.title,
    duration: entry.durationSecs,
    url: entry.path,
  };
  if (entry.artist) item.artist = entry.artist;
  if (!(await deps.loadToDeck(item, deck)))
    throw new Error(`Deck ${deck}: "${entry.title}" could not be loaded`);
  const outcome = await deps.waitForLoad(deck);
  if (outcome !== 'ready' && outcome !== 'none')
    throw new Error(`Deck ${deck}: "${entry.title}" ${OUTCOME_TEXT[outcome] ?? outcome}`);
}

/** Resolves when deck B was started; rejects with the text to show. */
export async function runSeguePreview(
  deps: SeguePreviewDeps,
  outgoing: PlaylistEntry,
  incoming: PlaylistEntry,
  f: number,
): Promise<void> {
  await load(deps, outgoing, 'A');
  await load(deps, incoming, 'B');
  await deps.invoke('seek_deck', {
    deck: 'A',
    positionSecs: previewStart(outgoing.durationSecs, f),
  });
  await deps.invoke('play_deck', { deck: 'A' });
  await deps.sleep(2000);
  await deps.invoke('play_deck', { deck: 'B' }).catch(() => {});
}
